/*
 * Reads parsed JSON values into native fields, refusing a wrong kind with the error texts of
 * json.h. Every integer overload goes through clasificar_numero. A real (fraction or exponent) is
 * a type error; an integer past the target's range is a value error. Byte lists take compact
 * octetos whole or read each element as u8. Each overload writes its destination only after the
 * whole value has been read.
 */
#include "registros/lector.h"

#include <limits>
#include <type_traits>

namespace quendra {

namespace {

// For u8: "1.0" gives "invalid type: floating point `1.0`, expected u8", while "256" or "-1" gives
// "invalid value: …". "1e400" gives "number out of range", through error_tipo.
template <class T>
ResultadoJson leer_entero(const ValorJson& v, T& destino, std::string_view nombre) {
    if (v.tipo != TipoJson::numero) return std::unexpected(error_tipo(v, nombre));
    const NumeroJson n = clasificar_numero(v.texto);
    switch (n.clase) {
        case ClaseNumero::real:
            return std::unexpected(error_tipo(v, nombre));
        case ClaseNumero::grande:
            return std::unexpected(error_valor(v, nombre));
        case ClaseNumero::natural:
            if (n.natural > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return std::unexpected(error_valor(v, nombre));
            }
            destino = static_cast<T>(n.natural);
            return {};
        case ClaseNumero::negativo:
            if constexpr (std::is_unsigned_v<T>) {
                return std::unexpected(error_valor(v, nombre));
            } else {
                // For i32, -2147483649 is classed negativo but lies below INT32_MIN, so it is an
                // invalid value.
                if (n.negativo < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                    return std::unexpected(error_valor(v, nombre));
                }
                destino = static_cast<T>(n.negativo);
                return {};
            }
    }
    return std::unexpected(error_tipo(v, nombre));
}

// "any" keeps the value to hand it on as numbers a page or a file can read back; one too large for a
// double has no such form, so it is refused here as any typed field refuses it.
ResultadoJson sin_numeros_fuera_de_rango(const ValorJson& v) {
    switch (v.tipo) {
        case TipoJson::numero:
            if (fuera_de_rango(v)) return std::unexpected(error_fuera_de_rango(v));
            return {};
        case TipoJson::lista:
            for (const auto& e : v.elementos) {
                if (auto ok = sin_numeros_fuera_de_rango(e); !ok) return ok;
            }
            return {};
        case TipoJson::objeto:
            for (const auto& m : v.miembros) {
                if (auto ok = sin_numeros_fuera_de_rango(m.valor); !ok) return ok;
            }
            return {};
        default:
            return {};
    }
}

}  // namespace

ResultadoJson leer_json(const ValorJson& v, std::string& destino) {
    if (v.tipo != TipoJson::cadena) return std::unexpected(error_tipo(v, "a string"));
    destino = v.texto;
    return {};
}

ResultadoJson leer_json(const ValorJson& v, bool& destino) {
    if (v.tipo != TipoJson::booleano) return std::unexpected(error_tipo(v, "a boolean"));
    destino = v.booleano;
    return {};
}

ResultadoJson leer_json(const ValorJson& v, std::uint8_t& d) { return leer_entero(v, d, "u8"); }
ResultadoJson leer_json(const ValorJson& v, std::uint32_t& d) { return leer_entero(v, d, "u32"); }
ResultadoJson leer_json(const ValorJson& v, std::uint64_t& d) { return leer_entero(v, d, "u64"); }
ResultadoJson leer_json(const ValorJson& v, std::int32_t& d) { return leer_entero(v, d, "i32"); }
ResultadoJson leer_json(const ValorJson& v, std::int64_t& d) { return leer_entero(v, d, "i64"); }

ResultadoJson leer_json(const ValorJson& v, double& destino) {
    if (v.tipo != TipoJson::numero) return std::unexpected(error_tipo(v, "f64"));
    // Out-of-range numbers are refused before conversion. A natural above 2^53 is rounded to the
    // nearest double.
    if (fuera_de_rango(v)) return std::unexpected(error_fuera_de_rango(v));
    const NumeroJson n = clasificar_numero(v.texto);
    switch (n.clase) {
        case ClaseNumero::natural:
            destino = static_cast<double>(n.natural);
            break;
        case ClaseNumero::negativo:
            destino = static_cast<double>(n.negativo);
            break;
        case ClaseNumero::real:
        case ClaseNumero::grande:
            destino = n.real;
            break;
    }
    return {};
}

ResultadoJson leer_json(const ValorJson& v, std::vector<std::uint8_t>& destino) {
    if (v.tipo != TipoJson::lista) return std::unexpected(error_tipo(v, "a sequence"));
    // Compact lists are copied whole. Otherwise each element goes through the u8 reader, and the
    // first bad element's error is returned.
    if (v.es_octetos) {
        destino = v.octetos;
        return {};
    }
    std::vector<std::uint8_t> r;
    r.reserve(v.elementos.size());
    for (const auto& e : v.elementos) {
        std::uint8_t b = 0;
        if (auto ok = leer_json(e, b); !ok) return ok;
        r.push_back(b);
    }
    destino = std::move(r);
    return {};
}

ResultadoJson leer_json(const ValorJson& v, MapaTextos& destino) {
    if (v.tipo != TipoJson::objeto) return std::unexpected(error_tipo(v, "a map"));
    MapaTextos r;
    for (const auto& m : v.miembros) {
        std::string texto;
        if (auto ok = leer_json(m.valor, texto); !ok) return ok;
        // insert_or_assign makes a repeated key (stored mode) keep its later value. Every member
        // value must be a string.
        r.insert_or_assign(m.clave, std::move(texto));
    }
    destino = std::move(r);
    return {};
}

ResultadoJson leer_json(const ValorJson& v, ValorJson& destino) {
    // The whole tree is checked before the copy, so a refused value leaves destino as it was.
    if (auto ok = sin_numeros_fuera_de_rango(v); !ok) return ok;
    destino = v;
    return {};
}

}  // namespace quendra
