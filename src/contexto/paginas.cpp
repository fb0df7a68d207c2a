/*
 * Serves the embedded local pages: a store built once from the generated list, exact lookup by
 * binary search, and a resolver that maps a request path through fallbacks ending at
 * "/index.html". Lookup relies on the pages being sorted by path in byte order.
 */
#include "contexto/paginas.h"

#include <algorithm>
#include <string>
#include <vector>

#include "contexto/generado.h"

namespace quendra {

// Exact match only: lower_bound finds the first page not less than the path, and anything other
// than an equal path there means the page is absent.
const PaginaIncrustada* buscar_pagina(const AlmacenPaginas& almacen, std::string_view ruta) {
    auto it = std::lower_bound(almacen.paginas.begin(), almacen.paginas.end(), ruta,
                               [](const PaginaIncrustada& p, std::string_view r) { return p.ruta < r; });
    if (it == almacen.paginas.end() || it->ruta != ruta) return nullptr;
    return &*it;
}

const PaginaIncrustada* resolver_pagina(const AlmacenPaginas& almacen, std::string_view ruta) {
    // One trailing slash is dropped, and then "/docs/" tries "/docs", "/docs.html",
    // "/docs/index.html" and finally "/index.html"; an empty path or "/" goes straight to
    // "index.html".
    if (ruta.ends_with('/')) ruta.remove_suffix(1);
    std::string camino = ruta.empty() ? std::string("index.html") : std::string(ruta.starts_with('/') ? ruta.substr(1) : ruta);
    for (const std::string& candidata : {camino, camino + ".html", camino + "/index.html", std::string("index.html")}) {
        if (const auto* p = buscar_pagina(almacen, "/" + candidata)) return p;
    }
    return nullptr;
}

std::string_view tipo_contenido(std::string_view ruta) {
    auto punto = ruta.rfind('.');
    auto barra = ruta.rfind('/');
    // A dot before the last slash belongs to a folder, so "a.b/c" has no extension; the extension
    // is compared in lower case, so "INDEX.HTML" gives text/html.
    if (punto == std::string_view::npos || (barra != std::string_view::npos && punto < barra)) {
        return "application/octet-stream";
    }
    std::string ext(ruta.substr(punto + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "png") return "image/png";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "json") return "application/json";
    if (ext == "ico") return "image/x-icon";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "woff2") return "font/woff2";
    return "application/octet-stream";
}

AlmacenPaginas paginas_incrustadas() {
    static const std::vector<PaginaIncrustada> paginas = [] {
        std::vector<PaginaIncrustada> r;
        for (const auto& f : generado::ficheros_paginas()) r.push_back({f.ruta, tipo_contenido(f.ruta), f.datos});
        return r;
    }();
    return AlmacenPaginas{paginas};
}

}  // namespace quendra
