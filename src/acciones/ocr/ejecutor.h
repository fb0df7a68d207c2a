#pragma once
// The runner of the OCR tools: ImageMagick in surroundings of our own (its policy, and a PATH that
// finds only Ghostscript, with which it rasterises PDF pages), and Tesseract. Its failure text is the
// first line of the program's error output, not the whole of it as the zone-text runner gives.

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

// What a convert run gets in place of ours: MAGICK_CONFIGURE_PATH names the folder of our policy,
// which convert reads before the machine's, and PATH is one private folder that holds at most a link
// to Ghostscript, so that a delegate command looked up by name finds nothing else.
struct EntornoImagemagick {
    std::filesystem::path configuracion;
    std::filesystem::path programas;
};

// The failure text of a run that was stopped on request (a cancel, the application closing).
inline constexpr std::string_view kEjecucionCancelada = "lectura cancelada";

// Runs `programa` with `argumentos`, standard input closed, and answers its standard output as
// UTF-8 text (invalid sequences replaced). Given `imagemagick`, the program's PATH and
// MAGICK_CONFIGURE_PATH are those; else it keeps our environment. Failures: "no se pudo ejecutar
// {programa}: {system's text}"; the first line of its trimmed error output when it exits with another
// code than 0, or "{programa} termino con error" when that is empty; "{programa} no termino en {s} s"
// at the time limit; kEjecucionCancelada when `parada` is requested first. It runs where `lugar` says.
std::expected<std::string, std::string> ejecutar_con_ghostscript(
    const std::filesystem::path& programa, const std::vector<std::string>& argumentos,
    const std::optional<EntornoImagemagick>& imagemagick, const LugarHerramienta& lugar = {},
    std::stop_token parada = {}, std::chrono::milliseconds limite = kLimiteHerramienta);

}  // namespace quendra
