#include "acciones/lectura/estado.h"

#include "acciones/herramientas/descubrimiento.h"

namespace quendra {

namespace {

std::optional<std::filesystem::path> tesseract_de_lectura() {
    if (auto v = ejecutable_de_entorno("QEB_TESSERACT")) return v;
    for (const auto& programas : carpetas_programas()) {
        auto candidato = programas / "Tesseract-OCR" / nombre_programa("tesseract");
        if (es_fichero(candidato)) return candidato;
    }
    return buscar_en_path("tesseract");
}

std::optional<std::string> como_texto(const std::optional<std::filesystem::path>& ruta) {
    if (!ruta) return std::nullopt;
    return ruta_como_texto(*ruta);
}

}  // namespace

EstadoLectura lectura_estado() {
    EstadoLectura e;
    e.poppler = como_texto(buscar_pdftotext_poppler());
    e.xpdf = como_texto(buscar_pdftotext_xpdf());
    e.tesseract = como_texto(tesseract_de_lectura());
    // "magick" along PATH, else the packaged convert by its full path: another program named
    // "convert" may come first along PATH and is not ImageMagick.
    auto imagemagick = buscar_en_path("magick");
    if (!imagemagick) imagemagick = primer_fichero(programas_sistema().convert);
    e.imagemagick = como_texto(imagemagick);
    return e;
}

}  // namespace quendra
