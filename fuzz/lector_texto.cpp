// libFuzzer entry of one text reader (chosen when built). Besides no crash: valid UTF-8 out, and
// for the markup scanner, a text cut at a limit that is the start of the whole one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "acciones/contenido/lectores.h"
#include "acciones/contenido/marcado.h"
#include "acciones/contenido_antiguos/antiguos.h"
#include "util/texto.h"

namespace {

void exigir(bool cierto, const char* que) {
    if (!cierto) {
        std::fprintf(stderr, "fallo: %s\n", que);
        std::abort();
    }
}

[[maybe_unused]] void comprobar(const quendra::ResultadoExtraccion& r) {
    if (const auto* t = std::get_if<quendra::TextoExtraido>(&r)) {
        exigir(quendra::es_utf8_valido(t->texto), "texto que no es UTF-8");
        exigir(t->texto.size() <= quendra::LIMITE_TEXTO, "texto mas largo que el limite");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string bytes(reinterpret_cast<const char*>(datos), n);
#if defined(LECTOR_html)
    const std::string t = quendra::texto_html(quendra::decodificar_texto(bytes));
    exigir(quendra::es_utf8_valido(t), "texto que no es UTF-8");
#elif defined(LECTOR_fb2)
    comprobar(quendra::texto_fb2(bytes));
#elif defined(LECTOR_plano)
    comprobar(quendra::texto_plano(bytes));
#elif defined(LECTOR_rtf)
    // The reader stops gathering once the limit is reached: at most one character past it.
    const std::string t = quendra::texto_rtf(bytes);
    exigir(quendra::es_utf8_valido(t), "texto que no es UTF-8");
    exigir(t.size() < quendra::LIMITE_TEXTO + 4, "texto mas largo que el limite");
#elif defined(LECTOR_marcado)
    // The first byte picks the lists and a limit; the rest is the markup.
    if (n == 0) return 0;
    const quendra::ListasMarcado* listas[] = {&quendra::listas_word(), &quendra::listas_html(),
                                              &quendra::listas_opendocument(), &quendra::listas_cadenas_libro()};
    const auto& l = *listas[datos[0] % 4];
    const std::string texto = quendra::decodificar_texto(bytes.substr(1));
    const std::string entero = quendra::texto_de_marcado(texto, l);
    exigir(quendra::es_utf8_valido(entero), "texto que no es UTF-8");
    const std::size_t tope = datos[0] * 3u;
    const std::string cortado = quendra::texto_de_marcado(texto, l, tope);
    exigir(entero.starts_with(cortado), "el texto cortado no es el principio del entero");
    exigir(cortado.size() == entero.size() || cortado.size() > tope, "el corte llega antes del limite");
#elif defined(LECTOR_libro)
    // Shared strings and one sheet, split at the first NUL.
    const auto corte = bytes.find('\0');
    const std::string_view cadenas = std::string_view(bytes).substr(0, corte);
    const std::string_view hoja = corte == std::string::npos ? std::string_view() : std::string_view(bytes).substr(corte + 1);
    // The reader gives the scanner text, never raw bytes.
    const std::string hoja_texto = quendra::decodificar_texto(std::string(hoja));
    bool dada = false;
    const std::string t = quendra::texto_libro(quendra::decodificar_texto(std::string(cadenas)),
                                               [&]() -> std::optional<std::string_view> {
                                                   if (dada) return std::nullopt;
                                                   dada = true;
                                                   return hoja_texto;
                                               });
    exigir(quendra::es_utf8_valido(t), "texto que no es UTF-8");
#endif
    return 0;
}
