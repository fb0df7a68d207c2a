/*
 * Estimates the memory a value holds as the object's own size plus the heap buffer of each string
 * member. A capacity of 15 or less counts as stored inside the object. Absent optionals add
 * nothing.
 */
#include "registros/retenidos.h"

namespace quendra {

namespace {

// A text's heap buffer, beyond the object that holds it (counted by its container).
std::size_t buffer(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

std::size_t buffer(const std::optional<std::string>& s) { return s ? buffer(*s) : 0; }

// Counts the buffers only, not sizeof ConfigOcr, for callers whose object size is counted
// elsewhere.
std::size_t buffers(const ConfigOcr& c) {
    return buffer(c.idioma) + buffer(c.ext) + buffer(c.img_ocr) + buffer(c.param_ocr) + buffer(c.compresion) +
           buffer(c.tesseract_ver) + buffer(c.imagemagick_ver);
}

}  // namespace

// A capacity of 30 adds 31 bytes, one of them for the terminator; a capacity of 15 adds nothing.
std::size_t bytes_retenidos(const std::string& s) { return sizeof s + buffer(s); }

std::size_t bytes_retenidos(const ConfigOcr& c) { return sizeof c + buffers(c); }

std::size_t bytes_retenidos(const ZonaOcr& z) { return sizeof z + buffer(z.id) + buffer(z.area); }

std::size_t bytes_retenidos(const ZonaLectura& z) { return sizeof z + buffer(z.id) + buffer(z.area); }

std::size_t bytes_retenidos(const ParamsContenido& p) {
    return sizeof p + buffer(p.clave) + buffer(p.nombre) + buffer(p.servidor) + buffer(p.token);
}

std::size_t bytes_retenidos(const ParamsReconocer& p) {
    // An absent config adds 0; a present one adds only its string buffers.
    return sizeof p + buffer(p.id) + buffer(p.clave) + buffer(p.nombre) + buffer(p.servidor) + buffer(p.token) +
           bytes_retenidos(p.zonas_texto) + bytes_retenidos(p.zonas_ocr) + (p.config ? buffers(*p.config) : 0);
}

std::size_t bytes_retenidos(const ParamsOcrDoc& p) {
    return sizeof p + buffer(p.clave) + buffer(p.nombre) + buffer(p.servidor) + buffer(p.token) + buffer(p.modo) +
           (p.config ? buffers(*p.config) : 0);
}

}  // namespace quendra
