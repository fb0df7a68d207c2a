#pragma once
// Files embedded at build time (generated source): the local pages, the build configuration as the
// build configured it, and the application's icons. Each list is sorted by path.

#include <span>
#include <string_view>

namespace quendra::generado {

struct FicheroIncrustado {
    std::string_view ruta;  // the pages with a leading "/"; the others relative to their folder
    std::span<const unsigned char> datos;
};

std::span<const FicheroIncrustado> ficheros_paginas();
std::span<const FicheroIncrustado> ficheros_configuracion();
std::span<const FicheroIncrustado> ficheros_iconos();

}  // namespace quendra::generado
