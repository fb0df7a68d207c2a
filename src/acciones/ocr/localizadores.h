#pragma once
// Where ImageMagick, Ghostscript and Tesseract are taken from (same order as every reading tool: the
// QEB_ variable, the tools folder, the base folders, the system's programs), and the OCR status the
// page asks for.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registros/argumentos.h"
#include "registros/resultados.h"

namespace quendra {

inline constexpr std::string_view kImagemagickVerDefecto = "6.8.9";
inline constexpr std::string_view kTesseractVerDefecto = "5.00";

// The path of ImageMagick's convert for version folder `version`. `version` names a folder of the
// path, so a caller that takes it from a page checks it first (version_imagemagick_valida).
std::optional<std::filesystem::path> buscar_imagemagick(std::string_view version);

// Whether a page's ImageMagick version may become a folder name: one plain name, no separator, not
// "." or "..", not empty.
bool version_imagemagick_valida(std::string_view version);

// The folder that goes first on convert's PATH so that it can rasterise PDF pages: QEB_GS_DIR when it
// is a folder (taken as it is), else the first candidate folder that holds Ghostscript.
std::optional<std::filesystem::path> buscar_ghostscript();

// The Ghostscript program in `carpeta`: the first of "gswin32c", "gswin64c" and "gs" (in the platform's
// form) that is a file there.
std::optional<std::filesystem::path> programa_ghostscript(const std::filesystem::path& carpeta);

// The first of `carpetas` that holds a Ghostscript program ("gswin32c", "gswin64c" or "gs", in the
// platform's form).
std::optional<std::filesystem::path> buscar_ejecutable_gs(const std::vector<std::filesystem::path>& carpetas);

// The folder that holds Tesseract for `version`: QEB_TESSERACT_DIR when it holds the program, then the
// candidates ("Tesseract_5.00/win64" and "/win32" only for version "5.00"; always "Tesseract").
std::optional<std::filesystem::path> buscar_tesseract(std::string_view version);

// The first of `carpetas` in which `programa` (a file name) is a file.
std::optional<std::filesystem::path> primer_tesseract_existente(const std::vector<std::filesystem::path>& carpetas,
                                                               std::string_view programa);

// Tesseract's program in its folder.
std::filesystem::path programa_tesseract(const std::filesystem::path& carpeta);

// The "tessdata" folder beside Tesseract when there is one; none means Tesseract is run without
// "--tessdata-dir".
std::optional<std::filesystem::path> tessdata_de(const std::filesystem::path& carpeta);

// The versions a ConfigOcr asks for, the defaults where it names none.
std::string version_imagemagick(const std::optional<ConfigOcr>& config);
std::string version_tesseract(const std::optional<ConfigOcr>& config);

// The `ocr_estado` command: the three locations as text, null where nothing was found.
EstadoOcr ocr_estado(const std::optional<ConfigOcr>& config);

}  // namespace quendra
