#pragma once
// The local pages: every file of paginas/ embedded in the executable at build time and served from
// memory under the application's private scheme. Nothing is written to disk.

#include <cstddef>
#include <span>
#include <string_view>

namespace quendra {

// Addresses of the local pages: "quendra-app://local/<path>". Only the application serves this
// scheme, and the web engine keeps remote pages from loading or framing it.
inline constexpr std::string_view kEsquemaLocal = "quendra-app";
inline constexpr std::string_view kHostLocal = "local";

struct PaginaIncrustada {
    std::string_view ruta;  // with a leading "/", relative to paginas/
    std::string_view tipo;  // content type from the extension
    std::span<const unsigned char> datos;
};

// The embedded files, sorted by path.
struct AlmacenPaginas {
    std::span<const PaginaIncrustada> paginas;
};

// Exact lookup of a stored path (with its leading "/").
const PaginaIncrustada* buscar_pagina(const AlmacenPaginas& almacen, std::string_view ruta);

// A request's path (already percent-decoded) to the file that serves it: one trailing "/" dropped;
// empty becomes "index.html"; then the path, the path + ".html", the path + "/index.html" and finally
// "index.html". Null when none is stored.
const PaginaIncrustada* resolver_pagina(const AlmacenPaginas& almacen, std::string_view ruta);

// Content type of a file by its extension (HTML, script, stylesheet, PNG, SVG...).
std::string_view tipo_contenido(std::string_view ruta);

// The pages embedded in this build.
AlmacenPaginas paginas_incrustadas();

}  // namespace quendra
