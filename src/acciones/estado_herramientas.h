#pragma once
// The fixed table of the reading-tool packages, in the order the status answer and the start-up
// installation follow.

#include <array>
#include <cstdint>
#include <string_view>

namespace quendra {

struct PaqueteHerramienta {
    std::string_view id;
    std::string_view descripcion;
    std::string_view zip;     // the archive's name at the download address
    std::string_view sha256;  // the archive's digest, 64 lowercase hexadecimal characters
    std::string_view exe;     // the program the package must hold, relative to the tools folder, "/"-separated
    std::uint64_t tam = 0;    // the archive's exact size in bytes
};

// The published archives are Windows builds, installed only there; their digests are set by that
// build. Here the rows serve the status answer and the system-package answer, and an empty digest
// matches no archive, so nothing could be unpacked unchecked.
inline constexpr std::array<PaqueteHerramienta, 4> PAQUETES_HERRAMIENTAS{{
    {"poppler", "Poppler (lectura de texto de PDF con recorte)", "poppler.zip", "",
     "poppler/Library/bin64/pdftotext.exe", 8948152},
    {"xpdf", "Xpdf (lectura de texto de PDF)", "xpdf.zip", "", "xpdfbin/bin64/pdftotext.exe", 6424144},
    {"imagemagick", "ImageMagick y Ghostscript (imagen de la pagina y recortes)", "im.zip", "",
     "ImageMagick/6.8.9/convert.exe", 16466890},
    {"tesseract", "Tesseract (OCR: espanol, ingles y catalan)", "tess.zip", "",
     "Tesseract_5.00/win64/tesseract.exe", 62303573},
}};

}  // namespace quendra
