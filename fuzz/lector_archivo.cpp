// libFuzzer entry of one archive reader (chosen when built): the input is written to a file of
// this process and read as a document. The checks: no crash, no sanitizer report, and a text that
// is valid UTF-8 whatever the archive holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "acciones/contenido/lectores.h"
#include "util/texto.h"

namespace {

const std::string& ruta() {
    static const std::string r = "/tmp/quendra-fuzz-" + std::to_string(::getpid()) + ".zip";
    return r;
}

void comprobar(const std::string& texto) {
    if (!quendra::es_utf8_valido(texto)) {
        std::fputs("fallo: texto que no es UTF-8\n", stderr);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    std::FILE* f = std::fopen(ruta().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(datos, 1, n, f);
    std::fclose(f);
#if defined(LECTOR_docx)
    if (auto t = quendra::texto_docx(ruta())) comprobar(*t);
#elif defined(LECTOR_pptx)
    if (auto d = quendra::texto_pptx(ruta())) {
        for (const auto& t : *d) comprobar(t);
    }
#elif defined(LECTOR_xlsx)
    if (auto t = quendra::texto_xlsx(ruta())) comprobar(*t);
#elif defined(LECTOR_odf)
    if (auto t = quendra::texto_odf(ruta())) comprobar(*t);
#elif defined(LECTOR_epub)
    if (auto t = quendra::texto_epub(ruta())) comprobar(*t);
#endif
    return 0;
}
