/*
 * Parses JSON text into ValorJson trees by recursive descent over a byte cursor, in one of two
 * modes. Stored mode records each value's start and end line and column and keeps object members
 * in text order. Argument mode sorts members, drops repeated keys, and holds lists of plain bytes
 * as a compact octet vector. analizar_carga adds bounds on text size and value count, a progress
 * callback and list lengths known ahead; when a bound stops the parse, the error names the
 * top-level key being read. The json_* helpers build values by hand, and the lookups read them.
 */
#include "registros/json.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "registros/lector.h"
#include "util/texto.h"

namespace quendra {

namespace {

// Every list or object raises the depth before reading its children, so 128 nested containers pass
// and the 129th fails.
constexpr int kProfundidadMaxima = 128;

bool es_digito(char c) { return c >= '0' && c <= '9'; }

int valor_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A plain integer 0..255 as a page writes a byte ("0", "7", "255"): the only elements a compact list holds.
bool es_octeto_plano(std::string_view crudo, std::uint8_t& b) {
    // Rejects empty text, more than three digits, values over 255 and leading zeros: "255" gives
    // 255, "0" gives 0, and "256" and "07" give false.
    if (crudo.empty() || crudo.size() > 3) return false;
    unsigned n = 0;
    for (char c : crudo) {
        if (!es_digito(c)) return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 255 || (crudo.size() > 1 && crudo[0] == '0')) return false;
    b = static_cast<std::uint8_t>(n);
    return true;
}

struct Analizador {
    Analizador(std::string_view texto, bool en_almacenado, const LimitesCarga* limites_carga = nullptr,
               const std::function<void(std::size_t)>* contar = nullptr, const CuentaCarga* cuenta_previa = nullptr)
        : t(texto), almacenado(en_almacenado), limites(limites_carga), al_contar(contar), cuenta(cuenta_previa) {}

    std::string_view t;
    // True in stored mode: positions are recorded, and lists and objects stay as written.
    bool almacenado;
    const LimitesCarga* limites = nullptr;  // argument payloads only
    // Called with each count that contar_valores accepts, and only while the running total is
    // within the bound.
    const std::function<void(std::size_t)>* al_contar = nullptr;
    const CuentaCarga* cuenta = nullptr;  // long lists' lengths, known ahead
    // Ordinal of the next list to open, counted over every list in the text, nested ones included.
    std::size_t listas_abiertas = 0;
    std::size_t siguiente_larga = 0;  // the first of cuenta->listas not yet reached
    std::size_t i = 0;
    // 1-based line and the offset where it starts. Only saltar_blancos moves them, which is enough
    // because strings reject a raw newline.
    std::uint32_t linea = 1;
    std::size_t inicio_linea = 0;
    int profundidad = 0;
    std::size_t valores = 0;                   // nodes kept so far, counted against limites->valores
    std::optional<std::string> clave_superior;  // the top-level member being read
    std::optional<ErrorCarga> exceso;           // set when a bound of `limites` stopped the parse

    // Columns are 1-based: with the line starting at offset 10, offset 12 is column 3.
    PosicionJson pos_en(std::size_t off) const {
        return {linea, static_cast<std::uint32_t>(off - inicio_linea + 1)};
    }
    // Where an unexpected end is reported: just after the last byte read.
    PosicionJson pos_fin() const { return {linea, static_cast<std::uint32_t>(t.size() - inicio_linea)}; }

    std::unexpected<ErrorJson> error(std::string mensaje, std::size_t off) const {
        return std::unexpected(ErrorJson{std::move(mensaje), pos_en(off)});
    }
    std::unexpected<ErrorJson> error_eof(std::string mensaje) const {
        return std::unexpected(ErrorJson{std::move(mensaje), pos_fin()});
    }

    // Keeps the error and the current top-level key in exceso for analizar_carga to return; the
    // position is left default because a bound is not a place in the text.
    std::unexpected<ErrorJson> pasar_limite(std::string mensaje) {
        exceso = ErrorCarga{ErrorJson{std::move(mensaje), {}}, clave_superior};
        return std::unexpected(exceso->error);
    }
    std::unexpected<ErrorJson> texto_excedido() {
        return pasar_limite("payload of " + std::to_string(t.size()) + " bytes is larger than the limit of " +
                            std::to_string(limites->texto) + " bytes");
    }
    // Counts `n` more nodes before they are built.
    ResultadoJson contar_valores(std::size_t n) {
        // Without limits nothing is counted. The total is compared after adding, so with
        // limites->valores at 100 the 100th node passes and the 101st fails.
        if (limites == nullptr) return {};
        valores += n;
        if (valores <= limites->valores) {
            // The callback runs only when it is set and only for accepted counts.
            if (al_contar != nullptr && *al_contar) (*al_contar)(n);
            return {};
        }
        return pasar_limite("payload holds more than " + std::to_string(limites->valores) + " values");
    }

    void saltar_blancos() {
        while (i < t.size()) {
            const char c = t[i];
            // Only the four JSON blanks are skipped; a newline also advances the line counters.
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
            } else if (c == '\n') {
                ++i;
                ++linea;
                inicio_linea = i;
            } else {
                break;
            }
        }
    }

    // Every byte read belongs to some value, so checking the text bound as each value ends stops a long
    // payload within one element of the bound (or one string).
    ResultadoJson valor(ValorJson& v) {
        auto r = valor_sin_limite(v);
        // An error from the value itself takes precedence over the bound. i counts every byte
        // consumed, blanks before the value included.
        if (r && limites != nullptr && i > limites->texto) return texto_excedido();
        return r;
    }

    ResultadoJson valor_sin_limite(ValorJson& v) {
        saltar_blancos();
        if (i >= t.size()) return error_eof("EOF while parsing a value");
        // In stored mode each branch sets fin at the value's last byte, so inicio and fin span the
        // value inclusively.
        if (almacenado) v.inicio = pos_en(i);
        switch (t[i]) {
            case '{':
                return objeto(v);
            case '[':
                return lista(v);
            case '"': {
                v.tipo = TipoJson::cadena;
                bool escapes = false;
                auto r = cadena(v.texto, escapes);
                // After cadena, i is one past the closing quotation mark, so i - 1 is the mark
                // itself.
                if (r && almacenado) v.fin = pos_en(i - 1);
                return r;
            }
            case 't':
                v.tipo = TipoJson::booleano;
                v.booleano = true;
                // The first letter picks the type and palabra then checks every letter, so "tru"
                // or "nul" fail.
                return palabra("true", v);
            case 'f':
                v.tipo = TipoJson::booleano;
                v.booleano = false;
                return palabra("false", v);
            case 'n':
                v.tipo = TipoJson::nulo;
                return palabra("null", v);
            default:
                // A number must start with a minus sign or a digit, so a leading plus or dot is
                // rejected here.
                if (t[i] == '-' || es_digito(t[i])) return numero(v);
                return error("expected value", i);
        }
    }

    ResultadoJson palabra(std::string_view p, ValorJson& v) {
        for (char c : p) {
            if (i >= t.size()) return error_eof("EOF while parsing a value");
            if (t[i] != c) return error("expected ident", i);
            ++i;
        }
        if (almacenado) v.fin = pos_en(i - 1);
        return {};
    }

    ResultadoJson digitos_obligatorios() {
        if (i >= t.size()) return error_eof("EOF while parsing a value");
        if (!es_digito(t[i])) return error("invalid number", i);
        while (i < t.size() && es_digito(t[i])) ++i;
        return {};
    }

    ResultadoJson numero(ValorJson& v) {
        const std::size_t inicio = i;
        // Follows the JSON number grammar: a leading 0 may not be followed by digits ("01" fails
        // at the 1), and a fraction or exponent needs at least one digit ("1." and "1e+" fail). A
        // lone "-" fails at the end of the text.
        if (t[i] == '-') ++i;
        if (i >= t.size()) return error_eof("EOF while parsing a value");
        if (t[i] == '0') {
            ++i;
            if (i < t.size() && es_digito(t[i])) return error("invalid number", i);
        } else if (auto r = digitos_obligatorios(); !r) {
            return r;
        }
        if (i < t.size() && t[i] == '.') {
            ++i;
            if (auto r = digitos_obligatorios(); !r) return r;
        }
        if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
            if (auto r = digitos_obligatorios(); !r) return r;
        }
        v.tipo = TipoJson::numero;
        // Only the raw text is kept; turning it into a number is left to whoever reads the value.
        v.texto.assign(t.substr(inicio, i - inicio));
        if (almacenado) v.fin = pos_en(i - 1);
        return {};
    }

    ResultadoJson hex4(std::uint32_t& cp) {
        cp = 0;
        // Exactly four hex digits in either case: "00e9" gives 0xE9.
        for (int k = 0; k < 4; ++k) {
            if (i >= t.size()) return error_eof("EOF while parsing a string");
            const int h = valor_hex(t[i]);
            if (h < 0) return error("invalid escape", i);
            cp = cp * 16 + static_cast<std::uint32_t>(h);
            ++i;
        }
        return {};
    }

    ResultadoJson cadena(std::string& out, bool& escapes) {
        ++i;  // opening quotation mark
        for (;;) {
            const std::size_t tramo = i;
            // Copies the longest run of plain ASCII at once, stopping at a quotation mark,
            // backslash, control byte or non-ASCII byte.
            while (i < t.size()) {
                const auto b = static_cast<unsigned char>(t[i]);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                ++i;
            }
            out.append(t.substr(tramo, i - tramo));
            if (i >= t.size()) return error_eof("EOF while parsing a string");
            const auto b = static_cast<unsigned char>(t[i]);
            if (b == '"') {
                ++i;
                return {};
            }
            // Raw control bytes, newline included, are rejected; they must be written as escapes.
            if (b < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string", i);
            if (b >= 0x80) {
                // Non-ASCII bytes must form well-formed UTF-8, and are then copied unchanged.
                const auto p = leer_punto_codigo(t, i);
                if (!p.valido) return error("invalid unicode code point", i);
                out.append(t.substr(i, p.longitud));
                i += p.longitud;
                continue;
            }
            // Escape.
            escapes = true;
            // barra marks the backslash, so surrogate errors point at the start of the escape.
            const std::size_t barra = i;
            ++i;
            if (i >= t.size()) return error_eof("EOF while parsing a string");
            switch (t[i++]) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (auto r = hex4(cp); !r) return r;
                    // A trailing surrogate with no leading one before it is rejected.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("invalid unicode code point", barra);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i >= t.size()) return error_eof("EOF while parsing a string");
                        if (t[i] != '\\') return error("lone leading surrogate in hex escape", barra);
                        if (i + 1 >= t.size()) return error_eof("EOF while parsing a string");
                        if (t[i + 1] != 'u') return error("lone leading surrogate in hex escape", barra);
                        i += 2;
                        std::uint32_t bajo = 0;
                        if (auto r = hex4(bajo); !r) return r;
                        if (bajo < 0xDC00 || bajo > 0xDFFF) {
                            return error("lone leading surrogate in hex escape", barra);
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (bajo - 0xDC00);
                    }
                    // The code point is stored as UTF-8, so escaped and raw text yield the same
                    // string.
                    anadir_utf8(out, static_cast<char32_t>(cp));
                    break;
                }
                default:
                    // Any other character after the backslash is an error reported at that
                    // character.
                    return error("invalid escape", i - 1);
            }
        }
    }

    // A page's byte array ("[37,80,68,...]") may hold a whole file: its elements are counted ahead, up
    // to the first character no plain byte list holds, so the bytes are kept without growing the buffer
    // (and briefly holding it twice) as they come. 0 when the list is not such a list, or does not end
    // within the text bound.
    std::size_t octetos_previstos() const {
        // Scans from just after the opening bracket and never past the text bound: "1, 2, 3]" has
        // 2 commas and gives 3. A sign, dot, letter or nested bracket gives 0. The result only
        // sizes a reserve.
        const std::size_t fin = limites != nullptr ? std::min(t.size(), limites->texto) : t.size();
        std::size_t comas = 0;
        for (std::size_t k = i; k < fin; ++k) {
            const char c = t[k];
            if (c == ']') return comas + 1;
            if (c == ',') {
                ++comas;
            } else if (!es_digito(c) && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return 0;
            }
        }
        return 0;
    }

    // A plain byte at i ("0", "7", "255" and no fraction or exponent after it) read straight into `b`,
    // without a parsed value per element: a file's bytes go through here. Anything else is left for
    // the general reading, which then makes the list an ordinary one.
    bool octeto_directo(std::uint8_t& b) {
        std::size_t k = i;
        while (k < t.size() && es_digito(t[k])) ++k;
        // Only bare digits pass: "-1", "256" and "07" fail here and fall back to general reading.
        if (!es_octeto_plano(t.substr(i, k - i), b)) return false;
        // A fraction or exponent after the digits, as in "1.0", also falls back, so the element
        // keeps its raw text.
        if (k < t.size() && (t[k] == '.' || t[k] == 'e' || t[k] == 'E')) return false;
        i = k;
        return true;
    }

    ResultadoJson entrar(std::size_t off) {
        // profundidad counts the containers now open and is lowered only when one closes
        // successfully.
        if (++profundidad > kProfundidadMaxima) return error("recursion limit exceeded", off);
        return {};
    }

    // The length of the list opening now, when it is a long one known ahead; else 0.
    std::size_t longitud_prevista() {
        // The ordinal advances for every list, even without a cuenta, so ordinals follow list
        // order in the text.
        const std::size_t ordinal = listas_abiertas++;
        if (cuenta == nullptr) return 0;
        const auto& largas = cuenta->listas;
        while (siguiente_larga < largas.size() && largas[siguiente_larga].first < ordinal) ++siguiente_larga;
        if (siguiente_larga < largas.size() && largas[siguiente_larga].first == ordinal) {
            return largas[siguiente_larga].second;
        }
        return 0;
    }

    ResultadoJson lista(ValorJson& v) {
        if (auto r = entrar(i); !r) return r;
        const std::size_t prevista = longitud_prevista();
        v.tipo = TipoJson::lista;
        ++i;
        saltar_blancos();
        if (i >= t.size()) return error_eof("EOF while parsing a list");
        // Compact byte storage is tried only in argument mode; stored mode always builds elements
        // with positions.
        bool compacta = !almacenado;
        if (t[i] != ']') {
            if (compacta) v.octetos.reserve(octetos_previstos());
            for (;;) {
                std::uint8_t b = 0;
                // Bytes read straight into octetos are not counted against limites->valores, but
                // the text bound is still checked after each one.
                if (compacta && octeto_directo(b)) {
                    v.octetos.push_back(b);
                    if (limites != nullptr && i > limites->texto) return texto_excedido();
                } else {
                    ValorJson e;
                    if (auto r = valor(e); !r) return r;
                    if (compacta) {
                        // The first element that is not a plain byte: the list is an ordinary one.
                        if (auto r = contar_valores(v.octetos.size()); !r) return r;
                        compacta = false;
                        // Reserves room for the held bytes plus this element, or for the length
                        // known ahead when that is larger.
                        v.elementos.reserve(std::max(v.octetos.size() + 1, prevista));
                        for (std::uint8_t o : v.octetos) v.elementos.push_back(valor_de_octeto(o));
                        v.octetos.clear();
                        v.octetos.shrink_to_fit();
                    }
                    // The element's inner nodes were counted while it was read; this counts the
                    // element itself.
                    if (auto r = contar_valores(1); !r) return r;
                    v.elementos.push_back(std::move(e));
                }
                saltar_blancos();
                if (i >= t.size()) return error_eof("EOF while parsing a list");
                if (t[i] == ',') {
                    ++i;
                    saltar_blancos();
                    // A comma followed by a closing bracket is rejected, with the error at the
                    // bracket.
                    if (i < t.size() && t[i] == ']') return error("trailing comma", i);
                    continue;
                }
                if (t[i] == ']') break;
                return error("expected `,` or `]`", i);
            }
        }
        // Only a non-empty list of plain bytes is compact; "[]" ends with es_octetos false and no
        // elements.
        v.es_octetos = compacta && !v.octetos.empty();
        // fin is the closing bracket, recorded before the cursor steps past it.
        if (almacenado) v.fin = pos_en(i);
        ++i;
        --profundidad;
        return {};
    }

    ResultadoJson objeto(ValorJson& v) {
        if (auto r = entrar(i); !r) return r;
        v.tipo = TipoJson::objeto;
        ++i;
        saltar_blancos();
        if (i >= t.size()) return error_eof("EOF while parsing an object");
        if (t[i] != '}') {
            for (;;) {
                if (i >= t.size()) return error_eof("EOF while parsing an object");
                // Keys must be strings; the empty object was already handled above.
                if (t[i] != '"') return error("key must be a string", i);
                MiembroJson m;
                if (almacenado) m.pos_clave = pos_en(i);
                if (auto r = cadena(m.clave, m.clave_con_escapes); !r) return r;
                saltar_blancos();
                if (i >= t.size()) return error_eof("EOF while parsing an object");
                if (t[i] != ':') return error("expected `:`", i);
                ++i;
                // Depth 1 means this object is the outermost value, so its member key is kept for
                // any bound error raised while the member's value is read.
                const bool superior = profundidad == 1;
                if (superior) clave_superior = m.clave;
                if (auto r = valor(m.valor); !r) return r;
                if (auto r = contar_valores(1); !r) return r;
                // Cleared only after the member itself is counted, so a bound hit by that count
                // still names this key.
                if (superior) clave_superior.reset();
                v.miembros.push_back(std::move(m));
                saltar_blancos();
                if (i >= t.size()) return error_eof("EOF while parsing an object");
                if (t[i] == ',') {
                    ++i;
                    saltar_blancos();
                    if (i < t.size() && t[i] == '}') return error("trailing comma", i);
                    continue;
                }
                if (t[i] == '}') break;
                return error("expected `,` or `}`", i);
            }
        }
        if (almacenado) {
            v.fin = pos_en(i);
        } else {
            // Argument mode sorts members and drops repeated keys; stored mode keeps them as
            // written, repeats included.
            ordenar_miembros(v.miembros);
        }
        ++i;
        --profundidad;
        return {};
    }

    // Argument mode: members as a sorted map, one per key, the later value of a repeated key kept.
    static void ordenar_miembros(std::vector<MiembroJson>& ms) {
        if (ms.size() < 2) return;
        // A stable sort, so members with equal keys keep their text order and the last one written
        // ends its run.
        std::stable_sort(ms.begin(), ms.end(),
                         [](const MiembroJson& a, const MiembroJson& b) { return a.clave < b.clave; });
        std::size_t w = 0;
        for (std::size_t r = 0; r < ms.size(); ++r) {
            // Keeps only the last member of each run of equal keys: keys b, a, b(2) sort to a, b,
            // b(2) and compact to a, b(2).
            if (r + 1 < ms.size() && ms[r + 1].clave == ms[r].clave) continue;  // a later one follows
            if (w != r) ms[w] = std::move(ms[r]);
            ++w;
        }
        ms.resize(w);
    }
};

}  // namespace

std::string texto_error_json(const ErrorJson& e) {
    // A zero line means the error has no place in the text, so only the message is returned.
    if (e.pos.linea == 0) return e.mensaje;
    return e.mensaje + " at line " + std::to_string(e.pos.linea) + " column " + std::to_string(e.pos.columna);
}

std::expected<ValorJson, ErrorJson> analizar_json(std::string_view texto, ModoJson modo) {
    // No limits, callback or known lengths here; only syntax and depth can fail.
    Analizador a(texto, modo == ModoJson::almacenado);
    ValorJson v;
    if (auto r = a.valor(v); !r) return std::unexpected(std::move(r.error()));
    a.saltar_blancos();
    // Anything but blanks after the value fails, reported at its first byte.
    if (a.i < texto.size()) return std::unexpected(ErrorJson{"trailing characters", a.pos_en(a.i)});
    return v;
}

std::expected<ValorJson, ErrorCarga> analizar_carga(std::string_view texto, const LimitesCarga& limites,
                                                    const std::function<void(std::size_t)>& al_contar,
                                                    const CuentaCarga* cuenta) {
    Analizador a(texto, false, &limites, &al_contar, cuenta);
    ValorJson v;
    auto r = a.valor(v);
    // A bound error is returned first, with the top-level key the parse stopped in; a syntax error
    // carries no key.
    if (a.exceso) return std::unexpected(std::move(*a.exceso));
    if (!r) return std::unexpected(ErrorCarga{std::move(r.error()), std::nullopt});
    // Blanks after the value are text too.
    if (texto.size() > limites.texto) {
        // Called only to fill exceso with the size error.
        a.texto_excedido();
        return std::unexpected(std::move(*a.exceso));
    }
    a.saltar_blancos();
    if (a.i < texto.size()) return std::unexpected(ErrorCarga{{"trailing characters", a.pos_en(a.i)}, std::nullopt});
    return v;
}

ValorJson json_nulo() { return {}; }

ValorJson json_booleano(bool b) {
    ValorJson v;
    v.tipo = TipoJson::booleano;
    v.booleano = b;
    return v;
}

ValorJson json_cadena(std::string texto) {
    ValorJson v;
    v.tipo = TipoJson::cadena;
    v.texto = std::move(texto);
    return v;
}

ValorJson json_numero(std::string texto_crudo) {
    ValorJson v;
    v.tipo = TipoJson::numero;
    v.texto = std::move(texto_crudo);
    return v;
}

// Integers are stored as their decimal text, the same form parsed numbers keep.
ValorJson json_entero(std::int64_t n) { return json_numero(std::to_string(n)); }
ValorJson json_natural(std::uint64_t n) { return json_numero(std::to_string(n)); }

ValorJson json_lista(std::vector<ValorJson> elementos) {
    ValorJson v;
    v.tipo = TipoJson::lista;
    v.elementos = std::move(elementos);
    return v;
}

ValorJson json_objeto(std::vector<MiembroJson> miembros) {
    ValorJson v;
    v.tipo = TipoJson::objeto;
    v.miembros = std::move(miembros);
    return v;
}

MiembroJson json_miembro(std::string clave, ValorJson valor) {
    MiembroJson m;
    m.clave = std::move(clave);
    m.valor = std::move(valor);
    return m;
}

// Used when a compact byte list becomes an ordinary one: each byte turns into a number element
// such as "37".
ValorJson valor_de_octeto(std::uint8_t b) { return json_numero(std::to_string(b)); }

std::size_t tamano_lista(const ValorJson& lista) {
    // Counts whichever storage the list uses; in a parsed compact list elementos is empty.
    return lista.es_octetos ? lista.octetos.size() : lista.elementos.size();
}

const MiembroJson* buscar_miembro(const ValorJson& objeto, std::string_view clave) {
    // A linear search that returns the first member with the key. In stored mode a key can repeat,
    // and later members with it are never reached.
    for (const auto& m : objeto.miembros) {
        if (m.clave == clave) return &m;
    }
    return nullptr;
}

}  // namespace quendra
