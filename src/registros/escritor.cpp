/*
 * Appends compact JSON text to a caller's std::string. Each escribir_json overload writes one
 * value, and the ValorJson writer walks a parsed tree recursively, using the string escaper and
 * ObjetoJson for braces, commas and keys. Strings are escaped in one pass that copies runs needing
 * no escape whole. Counts are clamped to 32 bits, and a ValorJson's numbers go out as their stored
 * text.
 */
#include "registros/escritor.h"

#include <limits>

#include "util/texto.h"

namespace quendra {

void escribir_cadena_json(std::string& s, std::string_view t) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Reserves room for the unescaped case plus the two quotation marks; escapes only make the
    // string longer.
    s.reserve(s.size() + t.size() + 2);
    s.push_back('"');
    std::size_t i = 0;
    while (i < t.size()) {
        const std::size_t tramo = i;
        // Finds the longest run of bytes that need neither escaping nor a UTF-8 check, then
        // appends that run in one call.
        while (i < t.size()) {
            const auto b = static_cast<unsigned char>(t[i]);
            if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
            ++i;
        }
        s.append(t.substr(tramo, i - tramo));
        if (i >= t.size()) break;
        const auto b = static_cast<unsigned char>(t[i]);
        if (b >= 0x80) {
            // A non-ASCII lead byte: a well-formed sequence is copied raw, otherwise U+FFFD is
            // written and the cursor moves by the length leer_punto_codigo reports.
            const auto p = leer_punto_codigo(t, i);
            if (p.valido) {
                s.append(t.substr(i, p.longitud));
            } else {
                anadir_utf8(s, U'\uFFFD');
            }
            i += p.longitud;
            continue;
        }
        ++i;
        switch (b) {
            case '"': s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            case '\b': s += "\\b"; break;
            case '\f': s += "\\f"; break;
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            default:
                s += "\\u00";
                s.push_back(kHex[b >> 4]);
                s.push_back(kHex[b & 0xF]);
        }
    }
    s.push_back('"');
}

void escribir_real_json(std::string& s, double x) { s += texto_real(x); }

void escribir_json(std::string& s, std::string_view texto) { escribir_cadena_json(s, texto); }
void escribir_json(std::string& s, bool b) { s += b ? "true" : "false"; }
void escribir_json(std::string& s, std::nullptr_t) { s += "null"; }
void escribir_json(std::string& s, double x) { escribir_real_json(s, x); }

void escribir_json(std::string& s, ContadorU32 n) {
    constexpr std::uint64_t maximo = std::numeric_limits<std::uint32_t>::max();
    // Saturates instead of wrapping: 5000000000 is written as 4294967295.
    s += std::to_string(n.valor > maximo ? maximo : n.valor);
}

ResultadoJson leer_json(const ValorJson& v, ContadorU32& destino) {
    std::uint32_t n = 0;
    // Reads the value as 32 bits; on failure the error is returned and destino keeps its old
    // value.
    if (auto ok = leer_json(v, n); !ok) return ok;
    destino.valor = n;
    return {};
}

void escribir_json(std::string& s, const MapaTextos& mapa) {
    ObjetoJson o(s);
    for (const auto& [k, v] : mapa) o.campo(k, v);
    o.cerrar();
}

void escribir_json(std::string& s, const ValorJson& v) {
    switch (v.tipo) {
        case TipoJson::nulo:
            s += "null";
            return;
        case TipoJson::booleano:
            escribir_json(s, v.booleano);
            return;
        // Numbers keep the text they were parsed from, so their digits and exponent go out
        // unchanged.
        case TipoJson::numero:
            s += v.texto;
            return;
        case TipoJson::cadena:
            escribir_cadena_json(s, v.texto);
            return;
        case TipoJson::lista: {
            s.push_back('[');
            // A compact byte list writes each octet in decimal, as in [37,80].
            if (v.es_octetos) {
                for (std::size_t i = 0; i < v.octetos.size(); ++i) {
                    if (i > 0) s.push_back(',');
                    s += std::to_string(v.octetos[i]);
                }
            } else {
                for (std::size_t i = 0; i < v.elementos.size(); ++i) {
                    if (i > 0) s.push_back(',');
                    escribir_json(s, v.elementos[i]);
                }
            }
            s.push_back(']');
            return;
        }
        case TipoJson::objeto: {
            ObjetoJson o(s);
            // Members are written in stored order, and a repeated key is written as often as it is
            // stored.
            for (const auto& m : v.miembros) {
                o.clave(m.clave);
                escribir_json(s, m.valor);
            }
            o.cerrar();
            return;
        }
    }
}

}  // namespace quendra
