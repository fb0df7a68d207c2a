#pragma once
// Zone OCR: ImageMagick renders each needed page of a PDF (or takes an image as its one page), crops
// each zone out of it, and Tesseract reads the crop. One result per zone, in the order asked; a zone
// that cannot be read carries its own error, and only a problem with the document, the request or
// the tools fails the whole call.

#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "acciones/ocr/politica_imagemagick.h"
#include "registros/argumentos.h"
#include "registros/resultados.h"

namespace quendra {

struct DocumentoLectura;

// The work of `lectura_ocr_zonas` on the calling thread (1 to 400 zones), in a working folder of its
// own that is gone when it returns; every program runs in that folder, and convert reads the open
// document. A stop request (the application closing) ends the running program; each convert run
// (Ghostscript's rendering included) ends at `limite_convert`, a zone's failure. The folder holds at
// most kLimiteTemporalesLectura less `ocupado_fuera`, what the call keeps on disk elsewhere (the
// downloaded copy of a server document), so that all the call's temporary files stay within that
// bound.
std::expected<std::vector<TextoZona>, std::string> ocr_zonas(
    const DocumentoLectura& documento, const std::vector<ZonaOcr>& zonas, const ConfigOcr& config,
    std::stop_token parada = {}, std::chrono::milliseconds limite_convert = kLimiteImagemagick,
    std::uint64_t ocupado_fuera = 0);
// The same for a document of our own, opened here by its path.
std::expected<std::vector<TextoZona>, std::string> ocr_zonas(
    const std::string& ruta, const std::vector<ZonaOcr>& zonas, const ConfigOcr& config,
    std::stop_token parada = {}, std::chrono::milliseconds limite_convert = kLimiteImagemagick,
    std::uint64_t ocupado_fuera = 0);

}  // namespace quendra
