// libFuzzer entry of the compound-file readers (chosen when built). fuzz_cfb opens the input from
// memory and reads the streams the document readers ask for; fuzz_doc reads the input as a Word
// document from a file of this process, and fuzz_ppt as a presentation (or, when it is not a
// compound file, walks it as a bare record stream). The checks: no crash, no sanitizer report, the same bytes
// for the same stream asked twice, and valid UTF-8 text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "acciones/contenido/extraccion.h"
#include "acciones/contenido_antiguos/antiguos.h"
#include "acciones/contenido_antiguos/cfb.h"
#include "util/texto.h"

namespace {

void exigir(bool cierto, const char* que) {
    if (!cierto) {
        std::fprintf(stderr, "fallo: %s\n", que);
        std::abort();
    }
}

[[maybe_unused]] const std::string& ruta() {
    static const std::string r = "/tmp/quendra-fuzz-" + std::to_string(::getpid()) + ".doc";
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
#if defined(LECTOR_cfb)
    const auto archivo = quendra::abrir_cfb_de_bytes(std::string(reinterpret_cast<const char*>(datos), n));
    if (!archivo) return 0;
    for (const char* nombre : {"WordDocument", "0Table", "1Table", "PowerPoint Document", "Workbook", "Book",
                               "\x05SummaryInformation"}) {
        const auto flujo = quendra::leer_flujo_cfb(*archivo, nombre);
        if (!flujo) continue;
        exigir(flujo->size() <= quendra::LIMITE_DOCUMENTO, "flujo mas largo que el limite");
        exigir(quendra::leer_flujo_cfb(*archivo, nombre) == flujo, "el mismo flujo leido dos veces difiere");
    }
#elif defined(LECTOR_ppt)
    static constexpr unsigned char firma[] = {0xD0, 0xCF, 0x11, 0xE0};
    if (n >= 4 && std::equal(firma, firma + 4, datos)) {
        std::FILE* f = std::fopen(ruta().c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(datos, 1, n, f);
        std::fclose(f);
        if (auto t = quendra::texto_ppt(ruta())) exigir(quendra::es_utf8_valido(*t), "texto que no es UTF-8");
    } else {
        std::string t;
        quendra::recorrer_registros_ppt(std::string_view(reinterpret_cast<const char*>(datos), n), 0, n, t, 0);
        exigir(quendra::es_utf8_valido(t), "texto que no es UTF-8");
    }
#elif defined(LECTOR_doc)
    std::FILE* f = std::fopen(ruta().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(datos, 1, n, f);
    std::fclose(f);
    const auto t = quendra::texto_doc(ruta());
    std::remove(ruta().c_str());
    if (t) exigir(quendra::es_utf8_valido(*t), "texto que no es UTF-8");
#endif
    return 0;
}
