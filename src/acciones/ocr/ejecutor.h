#pragma once
// The runner of the OCR tools: ImageMagick in surroundings of our own (its policy, and a PATH that
// finds only Ghostscript, with which it rasterises PDF pages), and Tesseract. Its failure text is the
// first line of the program's error output, not the whole of it as the zone-text runner gives.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/herramienta.h"
#include "plataforma/procesos.h"

namespace quendra {

// What a convert run (and the Ghostscript it starts) gets in place of ours: MAGICK_CONFIGURE_PATH
// names the folder of our policy, which convert reads before the machine's; PATH is one private
// folder that holds at most a link to Ghostscript, so that a delegate command looked up by name finds
// nothing else; and HOME and TMPDIR are the call's folder. convert reads policy files after ours
// under the home and XDG_CONFIG_HOME, where the last matching rule would grant back what ours
// refuses, so those are the call's (XDG_CONFIG_HOME and ImageMagick's own temporary-folder variables
// are removed); and its temporary files, Ghostscript's page among them, go with the call's folder
// also when the run is killed.
struct EntornoImagemagick {
    std::filesystem::path configuracion;
    std::filesystem::path programas;
    std::filesystem::path llamada;
};

// The failure text of a run that was stopped on request (a cancel, the application closing).
inline constexpr std::string_view kEjecucionCancelada = "lectura cancelada";

// The most a reading call's working folder holds at once (its page images, crops, Tesseract's text,
// what convert and Ghostscript put there while they run, and the document when it is downloaded
// there), so that no page setting fills the disk.
inline constexpr std::uint64_t kLimiteTemporalesLectura = std::uint64_t{768} << 20;

// "los ficheros temporales de la lectura pasan de {limite in MiB} MiB".
std::string fallo_temporales(std::uint64_t limite);

// The bytes a folder takes on the disk, with all it holds; no link is followed.
std::uint64_t bytes_en_carpeta(const std::filesystem::path& carpeta);

// Runs `programa` with `argumentos`, standard input closed, and answers its standard output as
// UTF-8 text (invalid sequences replaced). Given `imagemagick`, the program gets those surroundings;
// else it keeps our environment. Failures: "no se pudo ejecutar {programa}: {system's text}"; the
// first line of its trimmed error output when it exits with another code than 0, or "{programa}
// termino con error" when that is empty (followed by " (senal {n})" when a signal ended it);
// "{programa} no termino en {s} s" at the time limit, which ends whatever it started too;
// fallo_sin_memoria when it ran out of kLimiteMemoriaHerramienta, under which every run is (what it
// starts too); kEjecucionCancelada when `parada` is requested first. It runs where `lugar` says;
// with a bound on that folder, no file it writes may pass what the folder has left, the run is ended
// as soon as the folder holds more, and either way it fails with fallo_temporales (as it does
// without starting when the folder is full already). After a convert run, ImageMagick's temporary
// files ("magick-*") that it left in the call's folder (ended by a signal) are deleted.
std::expected<std::string, std::string> ejecutar_con_ghostscript(
    const std::filesystem::path& programa, const std::vector<std::string>& argumentos,
    const std::optional<EntornoImagemagick>& imagemagick, const LugarHerramienta& lugar = {},
    std::stop_token parada = {}, std::chrono::milliseconds limite = kLimiteHerramienta);

// The order that ejecutar_con_ghostscript gives the program runner, for a caller that wants the
// runner's own account of the run (its resource usage).
OrdenPrograma orden_con_ghostscript(const std::filesystem::path& programa, const std::vector<std::string>& argumentos,
                                    const std::optional<EntornoImagemagick>& imagemagick,
                                    const LugarHerramienta& lugar = {}, std::stop_token parada = {},
                                    std::chrono::milliseconds limite = kLimiteHerramienta);

}  // namespace quendra
