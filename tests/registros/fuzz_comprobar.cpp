/*
 * Checks that arbitrary bytes given to the JSON reader keep a set of properties, and returns a
 * description of the first one that breaks, or nothing when all hold. Both reading modes must
 * agree on whether a text is accepted and must give the same error text. Each mode must then,
 * separately, report a position for its syntax errors and write UTF-8 that parses again and writes
 * the same way twice. Every record type read from the parsed value must also survive a
 * write-and-read round trip. Checks run in order and stop at the first failure, prefixed by the
 * mode and the type name.
 */
#include "fuzz_comprobar.h"

#include <vector>

#include "registros/argumentos.h"
#include "registros/escritor.h"
#include "registros/fichero_bajada.h"
#include "registros/json.h"
#include "registros/lector.h"
#include "util/texto.h"

namespace quendra::pruebas {

namespace {

// A record read from the value must write and read back to the same record.
template <class T>
std::optional<std::string> comprobar_registro(const ValorJson& v, const char* nombre) {
    // Most values do not fit T, so a failed read passes as long as its error carries a message.
    auto r = leer_como<T>(v);
    if (!r) {
        if (r.error().mensaje.empty()) return std::string(nombre) + ": error sin texto";
        return std::nullopt;
    }
    const std::string texto = a_json(*r);
    // The written record is always reparsed as stored text, whatever mode produced the first
    // value.
    auto v2 = analizar_json(texto, ModoJson::almacenado);
    if (!v2) return std::string(nombre) + ": lo escrito no se analiza: " + texto;
    auto r2 = leer_como<T>(*v2);
    if (!r2) return std::string(nombre) + ": lo escrito no se relee: " + texto_error_json(r2.error());
    // Records are compared with their own `==`, so each tested type must define it.
    if (!(*r2 == *r)) return std::string(nombre) + ": ida y vuelta distinta: " + texto;
    return std::nullopt;
}

std::optional<std::string> comprobar_modo(std::string_view datos, ModoJson modo) {
    auto v = analizar_json(datos, modo);
    if (!v) {
        // A syntax error whose line is 0 counts as an error with no position.
        if (v.error().pos.linea == 0) return "error de sintaxis sin posicion: " + v.error().mensaje;
        return std::nullopt;
    }
    const std::string escrito = a_json(*v);
    if (!es_utf8_valido(escrito)) return "lo escrito no es UTF-8";
    auto v2 = analizar_json(escrito, modo);
    if (!v2) return "lo escrito no se analiza: " + texto_error_json(v2.error());
    // Writing the reparsed value must reproduce the first output byte for byte, so writing reaches
    // a fixed point after one pass.
    if (a_json(*v2) != escrito) return "escribir no es estable: " + escrito;

    // The assignment inside each condition keeps the first failure and returns it at once, so
    // later types are not tried.
    std::optional<std::string> f;
    if ((f = comprobar_registro<ParamsReconocer>(*v, "ParamsReconocer"))) return f;
    if ((f = comprobar_registro<ParamsOcrDoc>(*v, "ParamsOcrDoc"))) return f;
    if ((f = comprobar_registro<Conexion>(*v, "Conexion"))) return f;
    if ((f = comprobar_registro<ConfigOcr>(*v, "ConfigOcr"))) return f;
    if ((f = comprobar_registro<std::vector<FicheroBajada>>(*v, "[FicheroBajada]"))) return f;
    if ((f = comprobar_registro<std::vector<std::uint8_t>>(*v, "bytes"))) return f;
    if ((f = comprobar_registro<MapaTextos>(*v, "map"))) return f;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> comprobar_entrada_json(std::string_view datos) {
    // Both modes accept the same texts and refuse the rest with the same error.
    auto a = analizar_json(datos, ModoJson::argumentos);
    auto b = analizar_json(datos, ModoJson::almacenado);
    // Agreement on acceptance is checked before error texts, so the error comparison below only
    // runs when both modes failed.
    if (a.has_value() != b.has_value()) return "los modos no coinciden en aceptar el texto";
    if (!a && texto_error_json(a.error()) != texto_error_json(b.error())) {
        return "los modos dan errores distintos: " + texto_error_json(a.error()) + " / " +
               texto_error_json(b.error());
    }
    // Mode checks run only after both modes agree; `argumentos` is checked first, so its failure
    // hides any failure in `almacenado`.
    if (auto f = comprobar_modo(datos, ModoJson::argumentos)) return "argumentos: " + *f;
    if (auto f = comprobar_modo(datos, ModoJson::almacenado)) return "almacenado: " + *f;
    return std::nullopt;
}

}  // namespace quendra::pruebas
