#pragma once
// Compact JSON writer: no blanks, no line breaks, keys in the order the caller writes them.
//
// Forms written:
//   strings   quotation mark, reverse solidus and U+0000..U+001F escaped ("\b" "\f" "\n" "\r" "\t", the
//             others as "\u00xx" in lower-case hex); everything else raw UTF-8; ill-formed UTF-8 is
//             written with U+FFFD in its place, so the output is always valid JSON
//   integers  decimal, minus sign when negative
//   floats    texto_real: shortest round-trip digits, ".0" on whole values, non-finite as null
//   booleans  true/false; none (std::nullopt) as null
// Every writer appends to a std::string buffer. Overloads of
//
//     void escribir_json(std::string& salida, const T& valor);
//
// compose for lists, optionals and records (records add their own overload, see registro.h).

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registros/json.h"
#include "registros/lector.h"
#include "util/json_escrito.h"

namespace quendra {

// A count written as an unsigned 32-bit JSON integer. Counts of unbounded lists are kept wide and
// written saturated at 4294967295, so a huge list never shows a wrapped, small count.
struct ContadorU32 {
    std::uint64_t valor = 0;
    ContadorU32() = default;
    ContadorU32(std::uint64_t v) : valor(v) {}  // NOLINT: implicit on purpose (sizes assign directly)
    bool operator==(const ContadorU32&) const = default;
};
// Read back as a u32 (what a page sees).
ResultadoJson leer_json(const ValorJson& v, ContadorU32& destino);

void escribir_cadena_json(std::string& salida, std::string_view texto);
void escribir_real_json(std::string& salida, double x);

void escribir_json(std::string& salida, std::string_view texto);
inline void escribir_json(std::string& salida, const std::string& texto) {
    escribir_cadena_json(salida, texto);
}
inline void escribir_json(std::string& salida, const char* texto) { escribir_cadena_json(salida, texto); }
void escribir_json(std::string& salida, bool b);
void escribir_json(std::string& salida, std::nullptr_t);
void escribir_json(std::string& salida, double x);
void escribir_json(std::string& salida, ContadorU32 n);
void escribir_json(std::string& salida, const MapaTextos& mapa);  // object, keys in map order
// Any parsed value: compact, members in their stored order, numbers as their raw text.
void escribir_json(std::string& salida, const ValorJson& v);

// A value already written as JSON text is written as it is.
inline void escribir_json(std::string& salida, const JsonEscrito& j) { salida += j.texto; }

template <class T>
    requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
void escribir_json(std::string& salida, T n) {
    salida += std::to_string(n);
}

template <class T>
void escribir_json(std::string& salida, const std::vector<T>& lista);
template <class T>
void escribir_json(std::string& salida, const std::optional<T>& v);

// The JSON text of one value.
template <class T>
std::string a_json(const T& v) {
    std::string s;
    escribir_json(s, v);
    return s;
}

// Object writing by hand, for records whose form is not one fixed list of keys (a key left out
// instead of null, maps built on the fly):
//     ObjetoJson o(salida);  o.campo("a", 1).campo("b", texto);  o.cerrar();
struct ObjetoJson {
    std::string& salida;
    bool vacio = true;
    explicit ObjetoJson(std::string& s) : salida(s) { salida.push_back('{'); }
    // Writes the key and the colon; the caller then writes the value.
    void clave(std::string_view k) {
        if (!vacio) salida.push_back(',');
        vacio = false;
        escribir_cadena_json(salida, k);
        salida.push_back(':');
    }
    template <class T>
    ObjetoJson& campo(std::string_view k, const T& v) {
        clave(k);
        escribir_json(salida, v);
        return *this;
    }
    void cerrar() { salida.push_back('}'); }
};

// --- template definitions -----------------------------------------------------------------------

template <class T>
void escribir_json(std::string& salida, const std::vector<T>& lista) {
    salida.push_back('[');
    bool primero = true;
    for (const auto& e : lista) {
        if (!primero) salida.push_back(',');
        primero = false;
        escribir_json(salida, e);
    }
    salida.push_back(']');
}

template <class T>
void escribir_json(std::string& salida, const std::optional<T>& v) {
    if (v) {
        escribir_json(salida, *v);
    } else {
        salida += "null";
    }
}

}  // namespace quendra
