#pragma once
// The surroundings of every convert run of a page's reading call: a policy of the application's own
// and a PATH that finds nothing but Ghostscript. The page's settings pass an allow-list first; these
// keep what it misses from starting a program on any machine, whether the machine has a policy of its
// own (Debian's) or none at all (a Windows install of ImageMagick).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "acciones/ocr/ejecutor.h"

namespace quendra {

// The longest a convert run may take, Ghostscript's rendering included: our policy's time limit,
// which convert only checks between its own steps, and the runner's limit for the whole run, which
// ends Ghostscript too. Callers may pass a shorter one.
inline constexpr std::chrono::seconds kLimiteImagemagick{120};

// What our policy lets one image be: its "width" and "height" (16KP) and its "area" (128MP).
inline constexpr std::uint64_t kLadoMaximoImagen = 16000;
inline constexpr std::uint64_t kAreaMaximaImagen = 128'000'000;

// Our policy.xml. convert reads it before the machine's. For rights the last matching entry wins, so
// the machine's refusals stay in force (Debian's refusal of PDF input among them) and ours refuse
// every delegate but Ghostscript and every coder but the formats a reading call uses. For resource
// limits the first value found wins, so ours are no larger than Debian's stock ones, and they add
// kLimiteImagemagick as the time limit and four threads at most.
std::string_view politica_imagemagick();

// Our policy file: "policy.xml" in the folder "imagemagick" of the application folder.
std::filesystem::path ruta_politica_imagemagick();

// Puts our policy file in place before a run: read, and written again by the atomic writer when it is
// missing, is not a plain file or differs. Its folder, or why not (a ":" in the folder's path among the
// reasons: it would split MAGICK_CONFIGURE_PATH).
std::expected<std::filesystem::path, std::string> asegurar_politica_imagemagick();

// The private PATH folder of a call: "programas" in the call's folder, made on first use with only a
// link in it, named as the Ghostscript program in `carpeta_gs` and leading to it; empty when there is
// no Ghostscript. Its path, or why not (a ":" in it among the reasons).
std::expected<std::filesystem::path, std::string> asegurar_programas_imagemagick(
    const std::filesystem::path& carpeta_llamada, const std::optional<std::filesystem::path>& carpeta_gs);

// Both, with the call's folder as HOME and TMPDIR, for a run of convert in it; a failure refuses the
// run with its text.
std::expected<EntornoImagemagick, std::string> preparar_imagemagick(
    const std::filesystem::path& carpeta_llamada, const std::optional<std::filesystem::path>& carpeta_gs);

}  // namespace quendra
