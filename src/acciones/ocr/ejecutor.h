#pragma once
// The runner of the OCR tools: ImageMagick with Ghostscript's folder first on its PATH (so it can
// rasterise PDF pages), and Tesseract. Its failure text is the first line of the program's error
// output, not the whole of it as the zone-text runner gives.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/herramienta.h"

namespace quendra {

// The child's PATH: `carpeta_gs` and then every non-empty folder of `path_actual` (an empty entry
// would mean the current folder). Just `carpeta_gs` without a PATH of ours. None when `carpeta_gs`
// cannot stand in a PATH (it holds ":"): the child then keeps ours.
std::optional<std::string> path_con_ghostscript(const std::filesystem::path& carpeta_gs,
                                                const std::optional<std::string_view>& path_actual);

// The failure text of a run that was stopped on request (a cancel, the application closing).
inline constexpr std::string_view kEjecucionCancelada = "lectura cancelada";

// Runs `programa` with `argumentos`, standard input closed, and answers its standard output as
// UTF-8 text (invalid sequences replaced). Failures: "no se pudo ejecutar {programa}: {system's
// text}"; the first line of its trimmed error output when it exits with another code than 0, or
// "{programa} termino con error" when that is empty; "{programa} no termino en {s} s" at the time
// limit; kEjecucionCancelada when `parada` is requested first. It runs where `lugar` says.
std::expected<std::string, std::string> ejecutar_con_ghostscript(
    const std::filesystem::path& programa, const std::vector<std::string>& argumentos,
    const std::optional<std::filesystem::path>& carpeta_gs, const LugarHerramienta& lugar = {},
    std::stop_token parada = {}, std::chrono::milliseconds limite = kLimiteHerramienta);

}  // namespace quendra
