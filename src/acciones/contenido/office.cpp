// The ZIP-packaged Office readers: Word, PowerPoint and Excel 2007 and later, and OpenDocument.
// Parts are found by fixed names and prefixes; their markup is scanned as text, never parsed.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "acciones/contenido/archivo_zip.h"
#include "acciones/contenido/cadenas_compartidas.h"
#include "acciones/contenido/lectores.h"
#include "acciones/contenido/marcado.h"
#include "util/nombres.h"
#include "util/texto.h"

namespace quendra {

namespace {

constexpr std::string_view kPrefijoOffice = "no es un fichero Office valido: ";

std::size_t resto_de_limite(std::size_t usado) { return usado < LIMITE_TEXTO ? LIMITE_TEXTO - usado : 0; }

// A workbook's shared strings gathered from the part's text a piece at a time: only the item being
// read waits in memory, never the part.
class LectorCadenas final {
    // The markup of one item: a cell holds at most 32,767 characters, and even one run of formatting
    // per character stays far below this.
    static constexpr std::size_t kMaximoItem = 16777216;

public:
    void anadir(std::string_view trozo) {
        pendiente_.append(trozo);
        procesar(false);
    }
    CadenasCompartidas terminar() && {
        procesar(true);
        return std::move(cadenas_);
    }

private:
    void procesar(bool final) {
        const std::string_view t = pendiente_;
        std::size_t p = 0;
        for (;;) {
            const std::size_t s = t.find("<si", p);
            if (s == std::string_view::npos) {
                // The last bytes may be the start of the next "<si".
                p = final ? t.size() : std::max(p, t.size() - std::min<std::size_t>(t.size(), 2));
                break;
            }
            // Whether it is an element is told by the byte after "<si", or by the text ending first.
            if (!final && t.size() - s < 4) {
                p = s;
                break;
            }
            if (t.size() - s >= 5 && t.substr(s + 3, 2) == "/>") {
                cadenas_.anadir({});  // an empty item closed where it opens
                p = s + 5;
                continue;
            }
            const std::size_t e = t.find("</si>", std::max(s, s + buscado_));
            // An item that never closes is read as far as its bound, and the search goes on after it:
            // the part is never held whole.
            const bool sin_cierre = e == std::string_view::npos && t.size() - s > kMaximoItem;
            if (e == std::string_view::npos && !final && !sin_cierre) {
                p = s;
                buscado_ = t.size() - s >= 4 ? t.size() - s - 4 : 0;  // the closer is not in what was searched
                break;
            }
            buscado_ = 0;
            const std::size_t fin = e == std::string_view::npos ? t.size() : e + 5;
            const bool elemento = t.size() - s < 4 || t[s + 3] == ' ' || t[s + 3] == '/' || t[s + 3] == '>';
            if (elemento) cadenas_.anadir(texto_de_marcado_acotado(t.substr(s, fin - s), listas_cadenas_libro(), LIMITE_TEXTO));
            p = std::max(fin, s + 3);
        }
        pendiente_.erase(0, p);
    }

    CadenasCompartidas cadenas_;
    std::string pendiente_;
    std::size_t buscado_ = 0;  // bytes after the waiting item's "<si" already searched for its closer
};

std::optional<std::uint64_t> numero_sin_signo(std::string_view v) {
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc{} || ptr != v.data() + v.size()) return std::nullopt;
    return n;
}

std::string texto_celda(std::string_view inicio, std::string_view contenido, const CadenasCompartidas& cadenas) {
    std::optional<std::string_view> tipo;
    if (const std::size_t t = inicio.find(" t=\""); t != std::string_view::npos) {
        const std::size_t cierre = inicio.find('"', t + 4);
        if (cierre != std::string_view::npos) tipo = inicio.substr(t + 4, cierre - (t + 4));
    }
    // Without a tag, nothing is inside "t" or "v": the many empty cells of a formatted sheet cost
    // no scan.
    const bool sin_etiquetas = contenido.find('<') == std::string_view::npos;
    if (tipo == "inlineStr") {
        return sin_etiquetas ? std::string() : texto_de_marcado_acotado(contenido, listas_cadenas_libro(), LIMITE_TEXTO);
    }
    std::string v = sin_etiquetas ? std::string() : texto_de_marcado_acotado(contenido, listas_valor_celda(), LIMITE_TEXTO);
    if (tipo == "b") return recortar_espacios(v) == "1" ? "TRUE" : "FALSE";
    if (tipo == "s") {
        const auto i = numero_sin_signo(recortar_espacios(v));
        if (i && *i < cadenas.size()) return std::string(cadenas[static_cast<std::size_t>(*i)]);
        return {};
    }
    return v;
}

// Appends the rows of one sheet; stops once the text is past the limit.
void anadir_hoja(std::string& r, std::string_view hoja, const CadenasCompartidas& cadenas) {
    std::size_t p = 0;
    while (r.size() <= LIMITE_TEXTO) {
        const std::size_t inicio_fila = hoja.find("<row", p);
        if (inicio_fila == std::string_view::npos) return;
        const std::size_t cierre_fila = hoja.find("</row>", inicio_fila);
        const std::size_t fin_fila = cierre_fila == std::string_view::npos ? hoja.size() : cierre_fila + 6;
        const std::string_view fila = hoja.substr(inicio_fila, fin_fila - inicio_fila);
        bool alguna = false;
        std::size_t q = 0;
        while (r.size() <= LIMITE_TEXTO) {
            const std::size_t c = fila.find("<c ", q);
            if (c == std::string_view::npos) break;
            const std::size_t mayor = fila.find('>', c);
            if (mayor == std::string_view::npos) break;
            const std::string_view inicio = fila.substr(c + 1, mayor - (c + 1));
            std::string_view contenido;
            if (fila[mayor - 1] == '/') {
                q = mayor + 1;
            } else {
                const std::size_t fin = fila.find("</c>", c);
                if (fin == std::string_view::npos) {
                    contenido = fila.substr(mayor + 1);
                    q = fila.size();
                } else {
                    if (fin > mayor) contenido = fila.substr(mayor + 1, fin - (mayor + 1));
                    q = std::max(fin + 4, mayor + 1);
                }
            }
            std::string texto = texto_celda(inicio, contenido, cadenas);
            if (es_blanco(texto)) continue;
            if (alguna) r += '\t';
            r += texto;
            alguna = true;
        }
        if (alguna) r += '\n';
        p = std::max(fin_fila, inicio_fila + 4);
    }
}

// The text of one part scanned as it inflates, with `escaner` (an EscanerMarcado or EscanerAcotado);
// why not when the part is missing or its read fails (what was scanned of it is then dropped).
template <class Escaner>
LecturaParte<void> escanear_parte(ArchivoZip& zip, std::string_view nombre, Escaner& escaner,
                                  std::uint64_t limite = LIMITE_PARTE) {
    return zip.leer_texto_en_trozos(nombre, limite, [&](std::string_view t) { return escaner.anadir(t); });
}

// A sheet's rows given a piece at a time: a row is scanned once its closer is here, so only the row
// being read waits in memory, never the sheet. A row whose markup passes kMaximoFila without its
// closer is read as far as that, and the search goes on after it.
class LectorFilas final {
    // A row holds at most 16,384 cells: a program writes none this long.
    static constexpr std::size_t kMaximoFila = 16777216;

public:
    LectorFilas(std::string& r, const CadenasCompartidas& cadenas) : r_(r), cadenas_(cadenas) {}
    // False once the text is past the limit: nothing further is kept.
    bool anadir(std::string_view trozo) {
        // A long row gets its whole room at once, so it never grows by copies of itself.
        constexpr std::size_t kPieza = std::size_t{1} << 20;
        if (pendiente_.size() + trozo.size() > pendiente_.capacity() && pendiente_.size() >= kPieza) {
            pendiente_.reserve(std::max(kMaximoFila + 4 * kPieza, pendiente_.size() + trozo.size()));
        }
        pendiente_.append(trozo);
        procesar(false);
        return r_.size() <= LIMITE_TEXTO;
    }
    void terminar() { procesar(true); }

private:
    void procesar(bool final) {
        const std::string_view t = pendiente_;
        std::size_t p = 0;
        while (r_.size() <= LIMITE_TEXTO) {
            const std::size_t s = t.find("<row", p);
            if (s == std::string_view::npos) {
                // The last bytes may be the start of the next "<row".
                p = final ? t.size() : std::max(p, t.size() - std::min<std::size_t>(t.size(), 3));
                break;
            }
            const std::size_t e = t.find("</row>", std::max(s, s + buscado_));
            const bool cortada = e == std::string_view::npos && t.size() - s > kMaximoFila;
            if (e == std::string_view::npos && !final && !cortada) {
                p = s;
                buscado_ = t.size() - s >= 5 ? t.size() - s - 5 : 0;  // the closer is not in what was searched
                break;
            }
            buscado_ = 0;
            const std::size_t fin = e == std::string_view::npos ? t.size() : e + 6;
            anadir_hoja(r_, t.substr(s, fin - s), cadenas_);
            p = std::max(fin, s + 4);
        }
        pendiente_.erase(0, std::min(p, pendiente_.size()));
        if (r_.size() > LIMITE_TEXTO) pendiente_ = std::string();
    }

    std::string& r_;
    const CadenasCompartidas& cadenas_;
    std::string pendiente_;
    std::size_t buscado_ = 0;  // bytes after the waiting row's "<row" already searched for its closer
};

// The rows of each sheet `hojas` gives until none, until the text is past the limit.
std::string texto_de_hojas(const CadenasCompartidas& cadenas, const std::function<std::optional<std::string_view>()>& hojas) {
    std::string r;
    while (r.size() <= LIMITE_TEXTO) {
        const auto hoja = hojas();
        if (!hoja) break;
        LectorFilas filas(r, cadenas);
        if (filas.anadir(*hoja)) filas.terminar();
    }
    return r;
}

}  // namespace

ClaveNumerica clave_numerica(std::string_view nombre) {
    const std::string cifras = solo_digitos(nombre);
    std::uint64_t n = 0;
    if (!cifras.empty()) {
        const auto [ptr, ec] = std::from_chars(cifras.data(), cifras.data() + cifras.size(), n);
        if (ec != std::errc{} || ptr != cifras.data() + cifras.size()) n = 0;
    }
    return {n, std::string(nombre)};
}

TextoOFallo texto_docx(const std::string& ruta, std::uint64_t limite_parte, std::stop_token parada) {
    auto zip = ArchivoZip::abrir(ruta, kPrefijoOffice, std::move(parada));
    if (!zip) return std::unexpected(std::move(zip.error()));
    std::vector<std::string> partes{"word/document.xml"};
    for (auto& p : zip->partes_con_prefijo("word/header")) partes.push_back(std::move(p));
    for (auto& p : zip->partes_con_prefijo("word/footer")) partes.push_back(std::move(p));
    partes.emplace_back("word/footnotes.xml");
    partes.emplace_back("word/endnotes.xml");
    std::string r;
    for (const auto& nombre : partes) {
        // The final cut keeps nothing of what would follow.
        if (zip->detenido()) return std::unexpected(std::string(kExtraccionDetenida));
        if (r.size() > LIMITE_TEXTO) break;
        EscanerAcotado escaner(listas_word(), resto_de_limite(r.size()));
        const auto leida = escanear_parte(*zip, nombre, escaner, limite_parte);
        if (auto fallo = fallo_sin_parte(leida, nombre)) return std::unexpected(std::move(*fallo));
        if (!leida) continue;
        const std::string t = std::move(escaner).terminar();
        if (es_blanco(t)) continue;
        r += t;
        if (r.back() != '\n') r += '\n';
    }
    return r;
}

std::expected<std::vector<std::string>, std::string> texto_pptx(const std::string& ruta, std::stop_token parada) {
    auto zip = ArchivoZip::abrir(ruta, kPrefijoOffice, std::move(parada));
    if (!zip) return std::unexpected(std::move(zip.error()));
    std::vector<std::string> diapositivas;
    std::size_t total = 0;
    for (const auto& nombre : zip->partes_con_prefijo("ppt/slides/slide")) {
        if (zip->detenido()) return std::unexpected(std::string(kExtraccionDetenida));
        if (total > LIMITE_TEXTO) break;
        std::string texto;
        EscanerMarcado escaner(listas_diapositiva(), texto, resto_de_limite(total));
        const auto leida = escanear_parte(*zip, nombre, escaner);
        if (auto fallo = fallo_sin_parte(leida, nombre)) return std::unexpected(std::move(*fallo));
        if (!leida) continue;
        escaner.terminar();
        total += texto.size() + 1;
        diapositivas.push_back(std::move(texto));
    }
    return diapositivas;
}

ResultadoExtraccion unir_diapositivas(std::vector<std::string> diapositivas) {
    std::string r;
    for (std::size_t i = 0; i < diapositivas.size(); ++i) {
        if (i > 0) r += '\n';
        r += diapositivas[i];
    }
    return resultado_de_texto(std::move(r));
}

TextoOFallo texto_xlsx(const std::string& ruta, std::stop_token parada) {
    auto zip = ArchivoZip::abrir(ruta, kPrefijoOffice, std::move(parada));
    if (!zip) return std::unexpected(std::move(zip.error()));
    // The strings' reader is gone before a sheet is read: what it held (an item still waiting, or a
    // whole table when the part fails) never sits beside a sheet.
    constexpr std::string_view kCadenas = "xl/sharedStrings.xml";
    std::optional<std::string> fallo;
    const CadenasCompartidas cadenas = [&] {
        LectorCadenas lector;
        const auto leidas = zip->leer_texto_en_trozos(kCadenas, LIMITE_PARTE, [&](std::string_view t) {
            lector.anadir(t);
            return true;
        });
        fallo = fallo_sin_parte(leidas, kCadenas);
        return leidas ? std::move(lector).terminar() : CadenasCompartidas{};
    }();
    if (fallo) return std::unexpected(std::move(*fallo));
    // Each sheet is scanned as it inflates, never held whole.
    std::string r;
    for (const auto& nombre : zip->partes_con_prefijo("xl/worksheets/sheet")) {
        if (zip->detenido()) return std::unexpected(std::string(kExtraccionDetenida));
        if (r.size() > LIMITE_TEXTO) break;
        const std::size_t antes = r.size();
        LectorFilas filas(r, cadenas);
        const auto leida = zip->leer_texto_en_trozos(nombre, LIMITE_PARTE, [&](std::string_view t) { return filas.anadir(t); });
        if ((fallo = fallo_sin_parte(leida, nombre))) return std::unexpected(std::move(*fallo));
        if (leida) {
            filas.terminar();
        } else {
            r.resize(antes);
        }
    }
    return r;
}

std::string texto_libro(std::string_view cadenas_xml, const std::function<std::optional<std::string_view>()>& hojas) {
    LectorCadenas lector;
    lector.anadir(cadenas_xml);
    return texto_de_hojas(std::move(lector).terminar(), hojas);
}

TextoOFallo texto_odf(const std::string& ruta, std::stop_token parada) {
    auto zip = ArchivoZip::abrir(ruta, kPrefijoOffice, std::move(parada));
    if (!zip) return std::unexpected(std::move(zip.error()));
    std::string texto;
    EscanerMarcado escaner(listas_opendocument(), texto, LIMITE_TEXTO);
    if (const auto leida = escanear_parte(*zip, "content.xml", escaner); !leida) {
        return std::unexpected(texto_fallo_parte(leida.error(), "content.xml"));
    }
    escaner.terminar();
    return texto;
}

}  // namespace quendra
