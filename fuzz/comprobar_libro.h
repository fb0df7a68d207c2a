#pragma once
// What every workbook reader's fuzz target checks of an opened workbook: valid UTF-8 sheet names
// and cells, no row without cells, the same sheet each time it is read, and never more cells than
// input bytes (a cell comes from a record of its own, so parts that overlap or repeat must not
// give the same cells twice).
#include <cstdio>
#include <cstdlib>

#include "acciones/contenido_antiguos/hoja_calculo.h"
#include "util/texto.h"

namespace quendra::fuzz {

inline void exigir(bool cierto, const char* que) {
    if (!cierto) {
        std::fprintf(stderr, "fallo: %s\n", que);
        std::abort();
    }
}

inline void comprobar_libro(const LibroAbierto& libro, std::size_t bytes) {
    std::size_t celdas = 0;
    for (std::size_t i = 0; i < libro.hojas.size(); ++i) {
        exigir(es_utf8_valido(libro.hojas[i]), "nombre de hoja que no es UTF-8");
        const auto hoja = libro.leer_hoja(i);
        if (!hoja) continue;
        for (const auto& fila : hoja->filas) {
            exigir(!fila.empty(), "fila sin celdas");
            celdas += fila.size();
            for (const auto& celda : fila) exigir(es_utf8_valido(texto_celda(celda)), "celda que no es UTF-8");
        }
        // Compared by text: a cell that holds NaN is not equal to itself.
        const auto otra = libro.leer_hoja(i);
        exigir(otra.has_value() && otra->filas.size() == hoja->filas.size(), "la misma hoja leida dos veces difiere");
        for (std::size_t f = 0; f < hoja->filas.size(); ++f) {
            const auto& a = hoja->filas[f];
            const auto& b = otra->filas[f];
            exigir(a.size() == b.size(), "la misma hoja leida dos veces difiere");
            for (std::size_t c = 0; c < a.size(); ++c) {
                exigir(texto_celda(a[c]) == texto_celda(b[c]), "la misma hoja leida dos veces difiere");
            }
        }
    }
    exigir(celdas <= bytes, "mas celdas que bytes");
}

}  // namespace quendra::fuzz
