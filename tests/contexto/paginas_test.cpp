// Resolution of local paths to embedded files, and the files embedded in this build.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contexto/paginas.h"

namespace quendra {
namespace {

// One byte shared as the content of every test page; resolution looks only at paths.
const unsigned char kX[] = {'x'};

TEST(Paginas, ResolucionDeRutas) {
    // Sorted by path, as the build stores them.
    const PaginaIncrustada ficheros[] = {
        {"/assets/logo.png", "image/png", kX},    {"/configuracion.html", "text/html", kX},
        {"/confirmar.html", "text/html", kX},     {"/docs/index.html", "text/html", kX},
        {"/index.html", "text/html", kX},         {"/styles.css", "text/css", kX},
    };
    AlmacenPaginas almacen{ficheros};
    struct Caso {
        std::string peticion, servido;
    };
    // A path without extension also tries .html and then a directory's index.html, a trailing
    // slash is dropped, a missing leading slash is added, and anything else falls back to
    // /index.html; //styles.css is not collapsed to /styles.css.
    const std::vector<Caso> casos = {
        {"/configuracion", "/configuracion.html"},
        {"/configuracion.html", "/configuracion.html"},
        {"/configuracion/", "/configuracion.html"},
        {"/confirmar.html", "/confirmar.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/no-existe.js", "/index.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/assets/logo.png", "/assets/logo.png"},
        {"assets/logo.png", "/assets/logo.png"},
        {"/styles.css", "/styles.css"},
        {"//styles.css", "/index.html"},
    };
    for (const auto& c : casos) {
        const auto* p = resolver_pagina(almacen, c.peticion);
        ASSERT_NE(p, nullptr) << c.peticion;
        EXPECT_EQ(p->ruta, c.servido) << c.peticion;
    }
    // Without /index.html there is no fallback, so an unknown path gives nullptr, as does an empty
    // store.
    const PaginaIncrustada sin_indice[] = {{"/a.html", "text/html", kX}};
    EXPECT_EQ(resolver_pagina(AlmacenPaginas{sin_indice}, "/b"), nullptr);
    EXPECT_EQ(resolver_pagina(AlmacenPaginas{}, "/"), nullptr);
}

TEST(Paginas, TipoDeContenidoPorExtension) {
    // The extension is matched without regard to case, a dot in a directory name is no extension,
    // and unknown or missing extensions give application/octet-stream.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"/index.html", "text/html"},       {"/main.js", "text/javascript"},
        {"/styles.css", "text/css"},        {"/assets/quendra-icono.png", "image/png"},
        {"/assets/x.SVG", "image/svg+xml"}, {"/sin-extension", "application/octet-stream"},
        {"/carpeta.d/fichero", "application/octet-stream"},
    };
    for (const auto& [ruta, tipo] : casos) EXPECT_EQ(tipo_contenido(ruta), tipo) << ruta;
}

TEST(Paginas, LasPaginasDeEstaCompilacion) {
    auto almacen = paginas_incrustadas();
    for (const char* ruta : {"/index.html", "/styles.css", "/assets/quendra-icono.png"}) {
        EXPECT_NE(buscar_pagina(almacen, ruta), nullptr) << ruta;
    }
    const auto* indice = buscar_pagina(almacen, "/index.html");
    ASSERT_NE(indice, nullptr);
    std::string html(reinterpret_cast<const char*>(indice->datos.data()), indice->datos.size());
    // The built index links to the stylesheet embedded beside it.
    EXPECT_NE(html.find("styles.css"), std::string::npos);
    EXPECT_EQ(indice->tipo, "text/html");
    // Strict order: paths ascend with no duplicates.
    for (std::size_t i = 1; i < almacen.paginas.size(); ++i) {
        EXPECT_LT(almacen.paginas[i - 1].ruta, almacen.paginas[i].ruta);
    }
}

}  // namespace
}  // namespace quendra
