// Compiled without anything that needs the C library at run time (no stack protector, no library
// calls made of loops): the launcher calls it from its entry point, before the C library starts.

#include "lanzador/entrega.h"

namespace quendra {

namespace {

// Decimal digits of `n` into `d`; answers how many.
std::size_t cifras(std::size_t n, char (&d)[24]) noexcept {
    std::size_t k = 0;
    do {
        d[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return k;
}

}  // namespace

std::size_t apartar_argumentos(int argc, char** argv, char* destino, std::size_t tope) noexcept {
    std::size_t largo = 0;
    const auto poner = [&](char c) {
        if (largo < tope) destino[largo] = c;
        ++largo;
    };
    for (int i = 1; i < argc; ++i) {
        char* a = argv[i];
        if (a == nullptr) continue;
        std::size_t n = 0;
        while (a[n] != '\0') ++n;
        char d[24];
        for (std::size_t k = cifras(n, d); k > 0; --k) poner(d[k - 1]);
        poner(':');
        for (std::size_t j = 0; j < n; ++j) {
            poner(a[j]);
            // The terminators stay: the command line then reads as the program name and blanks.
            a[j] = '\0';
        }
    }
    return largo;
}

}  // namespace quendra
