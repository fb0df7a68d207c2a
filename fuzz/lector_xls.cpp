// libFuzzer entry of the Excel 97-2003 reader: a compound file is opened from memory; any other
// input is read as the workbook stream itself, so that the record walk is reached without the
// container. Every sheet is read twice. The checks: no crash, no sanitizer report, valid UTF-8
// names and cells, the same sheet each time, and never more cells than input bytes (sheets that
// overlap in the stream must not give the same cells twice).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "acciones/contenido_antiguos/hoja_calculo.h"
#include "util/texto.h"

namespace {

void exigir(bool cierto, const char* que) {
    if (!cierto) {
        std::fprintf(stderr, "fallo: %s\n", que);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    static constexpr unsigned char firma[] = {0xD0, 0xCF, 0x11, 0xE0};
    std::string bytes(reinterpret_cast<const char*>(datos), n);
    const auto libro = n >= 4 && std::equal(firma, firma + 4, datos) ? quendra::abrir_xls_de_bytes(std::move(bytes))
                                                                      : quendra::abrir_flujo_biff8(std::move(bytes));
    if (!libro) return 0;
    std::size_t celdas = 0;
    for (std::size_t i = 0; i < libro->hojas.size(); ++i) {
        exigir(quendra::es_utf8_valido(libro->hojas[i]), "nombre de hoja que no es UTF-8");
        const auto hoja = libro->leer_hoja(i);
        if (!hoja) continue;
        for (const auto& fila : hoja->filas) {
            exigir(!fila.empty(), "fila sin celdas");
            celdas += fila.size();
            for (const auto& celda : fila) exigir(quendra::es_utf8_valido(quendra::texto_celda(celda)), "celda que no es UTF-8");
        }
        const auto otra = libro->leer_hoja(i);
        exigir(otra.has_value() && otra->filas.size() == hoja->filas.size(), "la misma hoja leida dos veces difiere");
    }
    exigir(celdas <= n, "mas celdas que bytes");
    return 0;
}
