#pragma once
// The fixed table of the reading-tool packages, in the order the status answer and the start-up
// installation follow. The installer adds each row's archive name, digest and program path when it
// lands; the status command needs only these three.

#include <array>
#include <cstdint>
#include <string_view>

namespace quendra {

struct PaqueteHerramienta {
    std::string_view id;
    std::string_view descripcion;
    std::uint64_t tam = 0;  // the archive's exact size in bytes
};

inline constexpr std::array<PaqueteHerramienta, 4> PAQUETES_HERRAMIENTAS{{
    {"poppler", "Poppler (lectura de texto de PDF con recorte)", 8948152},
    {"xpdf", "Xpdf (lectura de texto de PDF)", 6424144},
    {"imagemagick", "ImageMagick y Ghostscript (imagen de la pagina y recortes)", 16466890},
    {"tesseract", "Tesseract (OCR: espanol, ingles y catalan)", 62303573},
}};

}  // namespace quendra
