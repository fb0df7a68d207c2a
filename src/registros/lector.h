#pragma once
// Typed readers: one JSON value into one value of a C++ type, with the common JSON reader's error
// texts. Every reader is an overload of
//
//     std::expected<void, ErrorJson> leer_json(const ValorJson& v, T& destino);
//
// so that lists, optionals and records compose (records add their own overload, see registro.h).
//
// Accepted values and refusals (found-descriptions as describir_encontrado gives them):
//   std::string     a JSON string; else "invalid type: <found>, expected a string"
//   bool            true/false;    else "invalid type: <found>, expected a boolean"
//   u8 u32 u64      a JSON integer (no fraction, no exponent) in range;
//   i32 i64         a floating-point number or any other kind -> "invalid type: <found>, expected u32";
//                   an integer out of range -> "invalid value: integer `-1`, expected u32"
//                   (expected names: "u8", "u32", "u64", "i32", "i64")
//   double          any JSON number (integers too);  else "invalid type: <found>, expected f64"
//   std::vector<T>  a JSON array, elements read in order, first bad element ends the reading;
//                   else "invalid type: <found>, expected a sequence"
//   std::vector<std::uint8_t>  the "bytes" argument type: an array of u8 (compact lists read directly)
//   MapaTextos      an object whose values are all strings; else "... expected a map"
//   std::optional<T> null gives none; any other value is read as T (absence is the record's business)
//   ValorJson       any value, null included, copied as it came
// A number too large for a double (1e400) is refused by every reader that takes it, inside "any"
// values too: "number out of range", at the number's last byte. Only a skipped value may hold one.
// Errors carry the offending value's position when it has one (stored text).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registros/json.h"

namespace quendra {

using ResultadoJson = std::expected<void, ErrorJson>;

// The "map" argument type: name -> text. In argument mode keys are unique already; in stored mode a
// repeated key keeps the later value.
using MapaTextos = std::map<std::string, std::string>;

ResultadoJson leer_json(const ValorJson& v, std::string& destino);
ResultadoJson leer_json(const ValorJson& v, bool& destino);
ResultadoJson leer_json(const ValorJson& v, std::uint8_t& destino);
ResultadoJson leer_json(const ValorJson& v, std::uint32_t& destino);
ResultadoJson leer_json(const ValorJson& v, std::uint64_t& destino);
ResultadoJson leer_json(const ValorJson& v, std::int32_t& destino);
ResultadoJson leer_json(const ValorJson& v, std::int64_t& destino);
ResultadoJson leer_json(const ValorJson& v, double& destino);
ResultadoJson leer_json(const ValorJson& v, std::vector<std::uint8_t>& destino);
ResultadoJson leer_json(const ValorJson& v, MapaTextos& destino);
ResultadoJson leer_json(const ValorJson& v, ValorJson& destino);

template <class T>
ResultadoJson leer_json(const ValorJson& v, std::vector<T>& destino);
template <class T>
ResultadoJson leer_json(const ValorJson& v, std::optional<T>& destino);

// Convenience: the value read as T.
template <class T>
std::expected<T, ErrorJson> leer_como(const ValorJson& v) {
    T r{};
    if (auto ok = leer_json(v, r); !ok) return std::unexpected(std::move(ok.error()));
    return r;
}

// A value read from a whole stored text (a file, a server answer): parsed in stored mode, then read
// as T (any type with a leer_json overload; records included).
template <class T>
std::expected<T, ErrorJson> leer_registro_de_texto(std::string_view texto) {
    auto v = analizar_json(texto, ModoJson::almacenado);
    if (!v) return std::unexpected(std::move(v.error()));
    return leer_como<T>(*v);
}

// --- template definitions -----------------------------------------------------------------------

template <class T>
ResultadoJson leer_json(const ValorJson& v, std::vector<T>& destino) {
    if (v.tipo != TipoJson::lista) return std::unexpected(error_tipo(v, "a sequence"));
    std::vector<T> r;
    r.reserve(tamano_lista(v));
    auto ok = recorrer_lista(v, [&](const ValorJson& e, std::size_t) -> ResultadoJson {
        T x{};
        if (auto l = leer_json(e, x); !l) return l;
        r.push_back(std::move(x));
        return {};
    });
    if (!ok) return ok;
    destino = std::move(r);
    return {};
}

template <class T>
ResultadoJson leer_json(const ValorJson& v, std::optional<T>& destino) {
    if (v.tipo == TipoJson::nulo) {
        destino.reset();
        return {};
    }
    T x{};
    if (auto l = leer_json(v, x); !l) return l;
    destino = std::move(x);
    return {};
}

}  // namespace quendra
