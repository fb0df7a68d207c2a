// Readers of text-based formats: web pages, EPUB books (a ZIP of web pages), FictionBook books and
// plain text.

#include <algorithm>

#include "acciones/contenido/archivo_zip.h"
#include "acciones/contenido/lectores.h"
#include "acciones/contenido/marcado.h"
#include "acciones/contenido/unicode.h"
#include "util/texto.h"

namespace quendra {

namespace {

std::string minusculas_ascii(std::string_view t) {
    std::string r(t);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

std::string texto_html_acotado(std::string_view pagina, std::size_t tope) {
    const std::string busqueda = minusculas_ascii(pagina);
    const std::string_view b(busqueda);
    std::string limpio;
    limpio.reserve(pagina.size());
    // The next opener of each kind is looked for again only once the scan has passed it, so a page
    // of many scripts and no style costs one pass, not one pass per script.
    std::size_t script = b.find("<script"), estilo = b.find("<style"), pos = 0;
    for (;;) {
        if (script != std::string_view::npos && script < pos) script = b.find("<script", pos);
        if (estilo != std::string_view::npos && estilo < pos) estilo = b.find("<style", pos);
        const std::size_t abre = std::min(script, estilo);
        if (abre == std::string_view::npos) {
            limpio.append(pagina.substr(pos));
            break;
        }
        limpio.append(pagina.substr(pos, abre - pos));
        const std::string_view cierre = abre == script ? "</script>" : "</style>";
        const std::size_t fin = b.find(cierre, abre);
        if (fin == std::string_view::npos) break;
        pos = fin + cierre.size();
    }
    return texto_de_marcado(limpio, listas_html(), tope);
}

}  // namespace

std::string texto_html(std::string_view pagina) { return texto_html_acotado(pagina, LIMITE_TEXTO); }

TextoOFallo texto_epub(const std::string& ruta, std::uint64_t presupuesto) {
    auto zip = ArchivoZip::abrir(ruta, "no es un EPUB valido: ", presupuesto);
    if (!zip) return std::unexpected(std::move(zip.error()));
    std::vector<std::string> capitulos;
    for (auto& n : zip->nombres()) {
        const std::string m = minusculas(utf8_reparado(n));
        if (m.ends_with(".xhtml") || m.ends_with(".html") || m.ends_with(".htm")) capitulos.push_back(std::move(n));
    }
    std::sort(capitulos.begin(), capitulos.end());
    std::string r;
    for (const auto& nombre : capitulos) {
        // Only the first LIMITE_TEXTO bytes survive the final cut, so gathering stops once past them.
        if (r.size() > std::min(LIMITE_TEXTO, LIMITE_ACUMULADO)) break;
        if (auto bytes = zip->leer(nombre, LIMITE_PARTE_EPUB)) {
            r += texto_html_acotado(decodificar_texto(std::string(*bytes)), LIMITE_TEXTO - std::min(r.size(), LIMITE_TEXTO));
            r += '\n';
        }
    }
    return r;
}

ResultadoExtraccion texto_fb2(std::string bytes) {
    return resultado_de_texto(texto_de_marcado(decodificar_texto(std::move(bytes)), listas_fb2(), LIMITE_TEXTO));
}

ResultadoExtraccion texto_plano(std::string bytes) { return resultado_de_texto(decodificar_texto(std::move(bytes))); }

}  // namespace quendra
