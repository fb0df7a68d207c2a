#pragma once
// The launcher's own start: its arguments taken out of its command line at its entry point, before
// the C library starts (entrada.cpp), or at the start of main where the program starts at the C
// library's entry (the sanitizer builds, whose runtime must start first).

#include <cstddef>
#include <optional>

#include "lanzador/entrega.h"

namespace quendra {

struct ArgumentosApartados {
    const char* texto;
    std::size_t largo;  // more than kTopeEntrega when the arguments did not fit (only a part is in `texto`)
};

// What was taken; none before it happened.
std::optional<ArgumentosApartados> argumentos_apartados();

// Takes them now unless the entry point already did.
void apartar_una_vez(int argc, char** argv);

}  // namespace quendra
