#include "acciones/contenido/marcado.h"

#include <algorithm>
#include <cstdint>

#include "acciones/contenido/flujo_texto.h"
#include "util/nombres.h"
#include "util/texto.h"

namespace quendra {

void anadir_desde_utf16(std::string& r, std::string_view b, bool little) {
    const std::size_t n = b.size() / 2;  // an odd last byte is ignored
    const auto* d = reinterpret_cast<const unsigned char*>(b.data());
    const auto unidad = [&](std::size_t i) {
        return static_cast<char32_t>(little ? (d[2 * i] | (d[2 * i + 1] << 8)) : ((d[2 * i] << 8) | d[2 * i + 1]));
    };
    const std::size_t antes = r.size();
    // At most three bytes per unit (a pair of units is one four-byte character).
    r.resize_and_overwrite(antes + 3 * n, [&](char* inicio, std::size_t) {
        char* p = inicio + antes;
        for (std::size_t i = 0; i < n;) {
            const char32_t u = unidad(i);
            if (u < 0x80) {
                *p++ = static_cast<char>(u);
                ++i;
                continue;
            }
            i += escribir_utf16_como_utf8(p, u, i + 1 < n ? unidad(i + 1) : 0);
        }
        return static_cast<std::size_t>(p - inicio);
    });
}

std::string desde_utf16(std::string_view b, bool little) {
    std::string r;
    anadir_desde_utf16(r, b, little);
    return r;
}

namespace {

int valor_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#65", "#+65", "#x41", "#X+41" (at most 9 bytes, so no overflow): the code point, or none.
bool referencia_numerica(std::string_view ref, char32_t& cp) {
    ref.remove_prefix(1);
    int base = 10;
    if (!ref.empty() && (ref[0] == 'x' || ref[0] == 'X')) {
        base = 16;
        ref.remove_prefix(1);
    }
    if (!ref.empty() && ref[0] == '+') ref.remove_prefix(1);
    if (ref.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : ref) {
        const int d = base == 16 ? valor_hex(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    cp = static_cast<char32_t>(v);
    return true;
}

bool reemplazo(std::string_view ref, std::string& salida) {
    if (ref.size() < 2) return false;
    if (ref == "lt") salida += '<';
    else if (ref == "gt") salida += '>';
    else if (ref == "amp") salida += '&';
    else if (ref == "quot") salida += '"';
    else if (ref == "apos") salida += '\'';
    else if (ref == "nbsp") salida += ' ';
    else if (ref[0] == '#') {
        char32_t cp = 0;
        if (!referencia_numerica(ref, cp)) return false;
        anadir_utf8(salida, cp);
    } else {
        return false;
    }
    return true;
}

// Bytes that may still be appended before the output passes `tope` (one more than the room left).
std::size_t cabida(const std::string& salida, std::size_t tope) {
    const std::size_t libre = tope - salida.size();
    return libre == std::numeric_limits<std::size_t>::max() ? libre : libre + 1;
}

// Appends the decoded `texto` up to byte `hasta`, stopping once the output is longer than `tope`.
// A reference is looked for in the whole of `texto`, which holds at least the 10 bytes after every
// "&" before `hasta`. The ";" is looked for at most 10 bytes ahead (a reference is at most 9 bytes
// long), so a run of "&" without ";" costs linear time.
void anadir_decodificado(std::string& salida, std::string_view texto, std::size_t hasta,
                         std::size_t tope = std::numeric_limits<std::size_t>::max()) {
    std::size_t i = 0;
    while (i < hasta && salida.size() <= tope) {
        const std::size_t amp = std::min(texto.find('&', i), hasta);
        const std::size_t llano = std::min(amp - i, cabida(salida, tope));
        salida.append(texto.substr(i, llano));
        if (llano < amp - i || amp == hasta) return;
        const std::string_view ventana = texto.substr(amp + 1, 10);
        const std::size_t pc = ventana.find(';');
        if (pc != std::string_view::npos && reemplazo(ventana.substr(0, pc), salida)) {
            i = amp + 1 + pc + 1;
        } else {
            salida += '&';
            i = amp + 1;
        }
    }
}

// Where the text that runs to the end of a piece must stop for now: at an "&" whose reference may
// still end in the next piece (fewer than 10 bytes follow it).
std::size_t hasta_referencia_abierta(std::string_view b, std::size_t desde) {
    const std::size_t inicio = b.size() > desde + 10 ? b.size() - 10 : desde;
    const std::size_t amp = b.find('&', inicio);
    return amp == std::string_view::npos ? b.size() : amp;
}

// What a tag name does, gathered from the five lists: one look-up per tag instead of five.
enum Efecto : std::uint8_t { kDentro = 1, kSaltoCerrar = 2, kTabCerrar = 4, kTabAbrir = 8, kSaltoAbrir = 16 };

std::vector<std::pair<std::string_view, std::uint8_t>> tabla_nombres(const ListasMarcado& l) {
    std::vector<std::pair<std::string_view, std::uint8_t>> nombres;
    const std::pair<const std::vector<std::string_view>*, Efecto> listas[] = {
        {&l.solo_dentro, kDentro}, {&l.salto_al_cerrar, kSaltoCerrar}, {&l.tab_al_cerrar, kTabCerrar},
        {&l.tab_al_abrir, kTabAbrir}, {&l.salto_al_abrir, kSaltoAbrir}};
    for (const auto& [lista, efecto] : listas) {
        for (const auto n : *lista) {
            auto it = std::find_if(nombres.begin(), nombres.end(), [&](const auto& p) { return p.first == n; });
            if (it == nombres.end()) {
                nombres.emplace_back(n, efecto);
            } else {
                it->second |= efecto;
            }
        }
    }
    return nombres;
}

// The tag's name: after its leading "/", up to the first white space or "/".
std::string_view nombre_etiqueta(std::string_view tag) {
    std::size_t i = 0;
    while (i < tag.size()) {
        const auto c = static_cast<unsigned char>(tag[i]);
        if (c == '/') break;
        if (c < 0x80) {
            if (c == ' ' || (c >= '\t' && c <= '\r')) break;
            ++i;
            continue;
        }
        const auto p = leer_punto_codigo(tag, i);
        if (es_espacio_blanco(p.valor)) break;
        i += p.longitud;
    }
    return tag.substr(0, i);
}

// Bytes of a tag split between pieces that are kept: far more than the longest name in the lists.
constexpr std::size_t kEtiquetaGuardada = 256;

}  // namespace

bool es_blanco(std::string_view t) {
    for (std::size_t i = 0; i < t.size();) {
        const auto p = leer_punto_codigo(t, i);
        if (!es_espacio_blanco(p.valor)) return false;
        i += p.longitud;
    }
    return true;
}

std::string decodificar_texto(std::string b) {
    if (b.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(b[0]);
        const auto b1 = static_cast<unsigned char>(b[1]);
        if (b0 == 0xFF && b1 == 0xFE) return desde_utf16(std::string_view(b).substr(2), true);
        if (b0 == 0xFE && b1 == 0xFF) return desde_utf16(std::string_view(b).substr(2), false);
    }
    if (b.starts_with("\xEF\xBB\xBF")) b.erase(0, 3);
    if (es_utf8_valido(b)) return b;
    return texto_desde_cp1252(b);
}

std::string decodificar_entidades(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    anadir_decodificado(r, texto, texto.size());
    return r;
}

EscanerMarcado::EscanerMarcado(const ListasMarcado& listas, std::string& salida, std::size_t tope)
    : filtrar_(!listas.solo_dentro.empty()), salida_(salida), tope_(tope) {
    nombres_ = tabla_nombres(listas);
}

bool EscanerMarcado::anadir(std::string_view trozo) {
    procesar_tras_pendiente(
        pendiente_, trozo, [this](std::string_view b, bool final) { procesar(b, final); }, [this] { return lleno(); });
    return !lleno();
}

void EscanerMarcado::terminar() {
    const std::string resto = std::move(pendiente_);
    pendiente_.clear();
    if (!lleno()) procesar(resto, true);
}

void EscanerMarcado::cerrar_etiqueta(std::string_view tag, bool cierre, bool autocierre) {
    const std::string_view nombre = nombre_etiqueta(tag);
    if (nombre.empty()) return;
    std::uint8_t e = 0;
    for (const auto& [n, efecto] : nombres_) {
        if (n.size() == nombre.size() && n[0] == nombre[0] && n == nombre) {
            e = efecto;
            break;
        }
    }
    if (e == 0) return;
    if (filtrar_ && (e & kDentro)) {
        if (cierre) {
            if (profundidad_ > 0) --profundidad_;
        } else if (!autocierre && profundidad_ < INT32_MAX) {
            ++profundidad_;
        }
    }
    if (cierre) {
        if (e & kSaltoCerrar) salida_ += '\n';
        if (e & kTabCerrar) salida_ += '\t';
    } else {
        if (e & kTabAbrir) salida_ += '\t';
        if (e & kSaltoAbrir) salida_ += '\n';
    }
}

void EscanerMarcado::procesar(std::string_view b, bool final) {
    constexpr auto npos = std::string_view::npos;
    std::size_t i = 0;
    while (!lleno()) {
        switch (estado_) {
            case Estado::fin:
                return;
            case Estado::texto: {
                const std::size_t menor = b.find('<', i);
                const std::size_t fin = menor == npos ? b.size() : menor;
                if (recoger()) {
                    const std::size_t hasta = menor == npos && !final ? hasta_referencia_abierta(b, i) : fin;
                    anadir_decodificado(salida_, b.substr(i, fin - i), hasta - i, tope_);
                    if (hasta < fin && !lleno()) pendiente_.assign(b.substr(hasta));
                }
                if (menor == npos) return;
                i = menor + 1;
                estado_ = Estado::menor;
                break;
            }
            case Estado::menor: {
                // A comment or CDATA is told by the bytes after the "<"; until they are there, wait.
                const std::string_view resto = b.substr(i);
                const auto empieza = [&](std::string_view m) { return resto.size() < m.size() && m.starts_with(resto); };
                if (!final && (empieza("!--") || empieza("![CDATA["))) {
                    pendiente_.assign(resto);
                    return;
                }
                if (resto.starts_with("!--")) {
                    estado_ = Estado::comentario;  // "-->" is looked for from the "!": "<!-->" is whole
                } else if (resto.starts_with("![CDATA[")) {
                    estado_ = Estado::cdata;
                    i += 8;
                } else {
                    estado_ = Estado::etiqueta;
                    etiqueta_cierre_ = false;
                    etiqueta_barras_ = true;
                    etiqueta_resto_ = false;
                    etiqueta_.clear();
                    etiqueta_partida_ = false;
                }
                break;
            }
            case Estado::comentario: {
                const std::size_t f = b.find("-->", i);
                if (f != npos) {
                    i = f + 3;
                    estado_ = Estado::texto;
                    break;
                }
                if (final) {
                    estado_ = Estado::fin;  // never closed: the rest is dropped
                } else {
                    pendiente_.assign(b.substr(std::max(i, b.size() - std::min<std::size_t>(b.size(), 2))));
                }
                return;
            }
            case Estado::cdata: {
                const std::size_t f = b.find("]]>", i);
                const std::size_t datos =
                    f != npos ? f : final ? b.size() : std::max(i, b.size() - std::min<std::size_t>(b.size(), 2));
                if (recoger()) salida_.append(b.substr(i, datos - i).substr(0, cabida(salida_, tope_)));
                if (f != npos) {
                    i = f + 3;
                    estado_ = Estado::texto;
                    break;
                }
                if (final) {
                    estado_ = Estado::fin;
                } else {
                    pendiente_.assign(b.substr(datos));
                }
                return;
            }
            case Estado::etiqueta: {
                const std::size_t f = b.find('>', i);
                const std::string_view parte = b.substr(i, (f == npos ? b.size() : f) - i);
                if (f != npos && !etiqueta_partida_) {
                    // The whole tag is here: read in place.
                    std::string_view tag = parte;
                    const bool cierre = !tag.empty() && tag[0] == '/';
                    while (!tag.empty() && tag[0] == '/') tag.remove_prefix(1);
                    cerrar_etiqueta(tag, cierre, !tag.empty() && tag.back() == '/');
                } else {
                    absorber_etiqueta(parte);
                    if (f != npos) cerrar_etiqueta(etiqueta_, etiqueta_cierre_, etiqueta_resto_ && etiqueta_ultimo_ == '/');
                }
                if (f == npos) {
                    if (final) estado_ = Estado::fin;  // never closed: the rest is dropped
                    return;
                }
                i = f + 1;
                estado_ = Estado::texto;
                break;
            }
        }
    }
}

void EscanerMarcado::absorber_etiqueta(std::string_view parte) {
    if (parte.empty()) return;
    if (!etiqueta_partida_) {
        etiqueta_partida_ = true;
        etiqueta_cierre_ = parte[0] == '/';
    }
    if (etiqueta_barras_) {
        const std::size_t j = parte.find_first_not_of('/');
        if (j == std::string_view::npos) return;
        etiqueta_barras_ = false;
        parte.remove_prefix(j);
    }
    etiqueta_resto_ = true;
    etiqueta_ultimo_ = parte.back();
    if (etiqueta_.size() < kEtiquetaGuardada) etiqueta_.append(parte.substr(0, kEtiquetaGuardada - etiqueta_.size()));
}

std::string texto_de_marcado(std::string_view m, const ListasMarcado& l, std::size_t tope) {
    std::string salida;
    EscanerMarcado escaner(l, salida, tope);
    escaner.anadir(m);
    escaner.terminar();
    return salida;
}

namespace {

// The largest tope for which the text's room is made at once (the text limits are all below it).
constexpr std::size_t LIMITE_RESERVA_ACOTADA = std::size_t{64} << 20;

}  // namespace

EscanerAcotado::EscanerAcotado(const ListasMarcado& listas, std::size_t tope) : escaner_(listas, salida_), tope_(tope) {}

bool EscanerAcotado::anadir(std::string_view trozo) {
    // Looked at every few pieces, so the text never runs far past the cut before it is let go.
    constexpr std::size_t kPieza = std::size_t{1} << 16;
    for (std::size_t i = 0; i < trozo.size() && !hecho_; i += kPieza) {
        // A text past a piece gets its whole room at once, so it never grows by copies of itself
        // (a small one, as most cells are, takes no more than it holds).
        if (salida_.size() >= kPieza && salida_.capacity() < tope_ + 2 * kPieza && tope_ <= LIMITE_RESERVA_ACOTADA) {
            salida_.reserve(tope_ + 2 * kPieza);
        }
        escaner_.anadir(trozo.substr(i, kPieza));
        revisar(false);
    }
    return !hecho_;
}

std::string EscanerAcotado::terminar() && {
    if (!hecho_) {
        escaner_.terminar();
        revisar(true);
    }
    // Blank to the end: the cut text is all there is to keep.
    if (!hecho_ && cortado_ > 0) salida_.resize(cortado_);
    return std::move(salida_);
}

void EscanerAcotado::revisar(bool final) {
    if (salida_.size() <= tope_) return;
    if (cortado_ == 0) {
        // The cut: to the end of the character that holds byte `tope_`, once it is all here.
        std::size_t k = tope_ + 1;
        while (k < salida_.size() && (static_cast<unsigned char>(salida_[k]) & 0xC0) == 0x80) ++k;
        if (k == salida_.size() && !final) return;
        if (!es_blanco(std::string_view(salida_).substr(0, k))) {
            salida_.resize(k);
            hecho_ = true;
            return;
        }
        cortado_ = k;
    }
    // Past the cut, text is only looked at, whole characters at a time, and let go.
    const std::string_view resto = std::string_view(salida_).substr(cortado_);
    const std::size_t enteros = final ? resto.size() : fin_de_caracteres(resto);
    for (std::size_t i = 0; i < enteros;) {
        const auto p = leer_punto_codigo(resto, i);
        if (!es_espacio_blanco(p.valor)) {
            salida_ = salida_.substr(0, cortado_) + std::string(resto.substr(i, p.longitud));
            hecho_ = true;
            return;
        }
        i += p.longitud;
    }
    salida_.erase(cortado_, enteros);
}

std::string texto_de_marcado_acotado(std::string_view xml, const ListasMarcado& listas, std::size_t tope) {
    EscanerAcotado escaner(listas, tope);
    escaner.anadir(xml);
    return std::move(escaner).terminar();
}

const ListasMarcado& listas_word() {
    static const ListasMarcado l{{"w:t"}, {"w:p"}, {}, {"w:tab"}, {"w:br", "w:cr"}};
    return l;
}

const ListasMarcado& listas_diapositiva() {
    static const ListasMarcado l{{"a:t"}, {"a:p"}, {}, {}, {"a:br"}};
    return l;
}

const ListasMarcado& listas_cadenas_libro() {
    static const ListasMarcado l{{"t"}, {}, {}, {}, {}};
    return l;
}

const ListasMarcado& listas_valor_celda() {
    static const ListasMarcado l{{"v"}, {}, {}, {}, {}};
    return l;
}

const ListasMarcado& listas_opendocument() {
    static const ListasMarcado l{
        {}, {"text:p", "text:h", "table:table-row"}, {"table:table-cell"}, {"text:tab"}, {"text:line-break"}};
    return l;
}

const ListasMarcado& listas_html() {
    static const ListasMarcado l{{},
                                 {"p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "table", "ul", "ol",
                                  "P", "DIV", "LI", "TR"},
                                 {"td", "th", "TD", "TH"},
                                 {},
                                 {"br", "BR"}};
    return l;
}

const ListasMarcado& listas_fb2() {
    static const ListasMarcado l{{}, {"p", "title", "subtitle", "section", "v"}, {}, {}, {"empty-line"}};
    return l;
}

}  // namespace quendra
