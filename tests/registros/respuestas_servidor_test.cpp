// The document server's JSON answers and the element-creation body.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "casos_texto.h"
#include "registros/servidor_respuestas.h"

namespace quendra {
namespace {

using pruebas::anidado;
using pruebas::comprobar_casos;

// A record is read from an object, ignoring unknown keys even when they hold out-of-range numbers,
// or from a positional array. A missing or null token gives an empty value. An empty array, an
// extra element, a wrong type, a repeated key or a second document is refused. In ["t",1], the 1
// at column 6 is where trailing characters are reported.
TEST(RespuestaRenovar, Lectura) {
    // Each case pairs an input text with either the expected record or the exact error text ending
    // in its line and column.
    comprobar_casos<RespuestaRenovar>({
        {R"({"token":"t2"})", RespuestaRenovar{"t2"}},
        {R"({"token":null})", RespuestaRenovar{}},
        {R"({})", RespuestaRenovar{}},
        {R"({"caduca":{"en":[1,2.5,null]},"token":"t","otro":"x"})", RespuestaRenovar{"t"}},
        {R"({"token":"t","caduca":1e400,"margen":[-1e400]})", RespuestaRenovar{"t"}},
        {R"({"token":""})", RespuestaRenovar{""}},
        {R"(["t"])", RespuestaRenovar{"t"}},
        {R"([null])", RespuestaRenovar{}},
        {R"([])", "invalid length 0, expected struct RespuestaRenovar with 1 elements at line 1 column 2"},
        {R"(["t",1])", "trailing characters at line 1 column 6"},
        {R"({"token":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"({"token":null,"token":"t"})", "duplicate field `token` at line 1 column 15"},
        {R"("t")", "invalid type: string \"t\", expected struct RespuestaRenovar at line 1 column 1"},
        {R"({"token":"t"} {"token":"u"})", "trailing characters at line 1 column 15"},
        {"{\"token\":\"t\"}\r\n", RespuestaRenovar{"t"}},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"({"x":)" + anidado(127) + "}", RespuestaRenovar{}},
        {R"({"x":)" + anidado(128) + "}", "recursion limit exceeded at line 1 column 133"},
    });
}

// por is optional: absent or null gives an empty value, while "" stays a present empty string.
// Input that is not JSON fails at column 1, and empty input fails at column 0.
TEST(RespuestaBloqueo, Lectura) {
    comprobar_casos<RespuestaBloqueo>({
        {R"({"por":"María"})", RespuestaBloqueo{"María"}},
        {R"({"por":null,"desde":"ayer"})", RespuestaBloqueo{}},
        {R"({"por":""})", RespuestaBloqueo{""}},
        {R"([])", "invalid length 0, expected struct RespuestaBloqueo with 1 elements at line 1 column 2"},
        {R"({"por":false})", "invalid type: boolean `false`, expected a string at line 1 column 8"},
        {"<html>", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
    });
}

// estado is required and may not be null, while clave may be absent or null. In array form both
// positions must be present, so ["creado"] fails at its closing bracket, column 10.
TEST(RespuestaElemento, Lectura) {
    comprobar_casos<RespuestaElemento>({
        {R"({"estado":"creado","clave":"20240101000001"})", RespuestaElemento{"creado", "20240101000001"}},
        {R"({"estado":"creado"})", RespuestaElemento{"creado", {}}},  // the upload then counts it as failed
        {R"({"clave":null,"estado":"conflicto","mensaje":"ya existe"})", RespuestaElemento{"conflicto", {}}},
        {R"(["omitido",null])", RespuestaElemento{"omitido", {}}},
        {R"(["creado"])", "invalid length 1, expected struct RespuestaElemento with 2 elements at line 1 column 10"},
        {R"(["creado","k",3])", "trailing characters at line 1 column 15"},
        {R"({"clave":"k"})", "missing field `estado` at line 1 column 13"},
        {R"({"estado":null})", "invalid type: null, expected a string at line 1 column 11"},
        {R"({"estado":"creado","estado":"omitido"})", "duplicate field `estado` at line 1 column 20"},
        {R"({"estado":"creado","clave":7})", "invalid type: integer `7`, expected a string at line 1 column 28"},
    });
}

// tempDias is a required u64 and its key is case sensitive, so tempdias counts as absent. The
// maximum 18446744073709551615 is read and one past it is refused. An out-of-range number under an
// ignored key is skipped, but one in tempDias fails at the number's last byte, column 17.
TEST(RespuestaTempDias, Lectura) {
    comprobar_casos<RespuestaTempDias>({
        {R"({"tempDias":0})", RespuestaTempDias{0}},
        {R"({"tempDias":30,"otros":[]})", RespuestaTempDias{30}},
        {R"({"maximo":1e400,"tempDias":7})", RespuestaTempDias{7}},
        {R"({"tempDias":1e400})", "number out of range at line 1 column 17"},
        {R"({"tempDias":18446744073709551615})", RespuestaTempDias{std::numeric_limits<std::uint64_t>::max()}},
        {R"([15])", RespuestaTempDias{15}},
        {R"({"tempDias":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 13"},
        {R"({"tempDias":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
        {R"({"tempDias":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 13"},
        {R"({"tempDias":"15"})", "invalid type: string \"15\", expected u64 at line 1 column 13"},
        {R"({"tempDias":null})", "invalid type: null, expected u64 at line 1 column 13"},
        {R"({})", "missing field `tempDias` at line 1 column 2"},
        {R"({"tempdias":5})", "missing field `tempDias` at line 1 column 14"},
        {R"({"tempDias":5,"tempDias":6})", "duplicate field `tempDias` at line 1 column 15"},
        {R"([])", "invalid length 0, expected struct RespuestaTempDias with 1 elements at line 1 column 2"},
        {R"([1,2])", "trailing characters at line 1 column 4"},
    });
}

// Every field has a default (false and two empty lists), so {} and [] both give ConfigContenido{},
// and a shorter array fills fields from the front. null is still refused for each field, and a
// fourth array element is reported at its own column, 13.
TEST(ConfigContenido, Lectura) {
    comprobar_casos<ConfigContenido>({
        {R"({})", ConfigContenido{}},
        {R"([])", ConfigContenido{}},
        {R"({"contenido":true,"filtros":["PDF","docx"],"planas":["txt"]})",
         ConfigContenido{true, {"PDF", "docx"}, {"txt"}}},
        {R"([true,["pdf"]])", ConfigContenido{true, {"pdf"}, {}}},
        {R"({"planas":["csv"],"version":3})", ConfigContenido{false, {}, {"csv"}}},
        {R"({"filtros":null})", "invalid type: null, expected a sequence at line 1 column 12"},
        {R"({"contenido":null})", "invalid type: null, expected a boolean at line 1 column 14"},
        {R"({"contenido":1})", "invalid type: integer `1`, expected a boolean at line 1 column 14"},
        {R"({"filtros":["pdf",null]})", "invalid type: null, expected a string at line 1 column 19"},
        {R"([true,[],[],0])", "trailing characters at line 1 column 13"},
        {R"({"filtros":[],"filtros":[]})", "duplicate field `filtros` at line 1 column 15"},
        {"null", "invalid type: null, expected struct ConfigContenido at line 1 column 1"},
    });
}

// A keep period of any size stays a keep period: the multiplication never wraps round to a short
// one or to "due at once".
TEST(SegundosDeDias, Satura) {
    // segundos_de_dias multiplies by 86400 seconds per day and clamps at the u64 maximum instead
    // of wrapping. max / 86400 is the largest day count that still fits exactly, and one more day
    // saturates. For 15 days: 15 × 86400 = 1296000.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t dias, segundos;
    } casos[] = {
        {0, 0},
        {1, 86400},
        {15, 1296000},
        {max / 86400, (max / 86400) * 86400},
        {max / 86400 + 1, max},
        {std::uint64_t{1} << 63, max},
        {max, max},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(segundos_de_dias(c.dias), c.segundos) << c.dias;
    }
}

// a_json leaves out tamano and resolucion when they are empty but writes tamano 0, so an absent
// size and a zero size stay distinct. Keys follow a fixed order: carpetaDestino, carpetaPadre,
// tipo, nombre, tamano, resolucion.
TEST(PeticionElemento, ClavesAusentesNoSeEscriben) {
    const struct {
        PeticionElemento peticion;
        const char* json;
    } casos[] = {
        {{"100", "100", "C", "Actas 2024", {}, {}},
         R"({"carpetaDestino":"100","carpetaPadre":"100","tipo":"C","nombre":"Actas 2024"})"},
        {{"100", "205", "D", "acta.pdf", 0, {}},
         R"({"carpetaDestino":"100","carpetaPadre":"205","tipo":"D","nombre":"acta.pdf","tamano":0})"},
        {{"100", "205", "D", "acta.pdf", std::numeric_limits<std::uint64_t>::max(), "renombrar"},
         R"({"carpetaDestino":"100","carpetaPadre":"205","tipo":"D","nombre":"acta.pdf",)"
         R"("tamano":18446744073709551615,"resolucion":"renombrar"})"},
        {{"1", "2", "C", "dup", {}, "omitir"},
         R"({"carpetaDestino":"1","carpetaPadre":"2","tipo":"C","nombre":"dup","resolucion":"omitir"})"},
        // Names as the disk gives them: control characters escaped, non-ASCII raw, broken bytes repaired.
        {{"1", "2", "D", "a\"b\\c\x01\n\tñ€\xff.txt", 3, {}},
         R"({"carpetaDestino":"1","carpetaPadre":"2","tipo":"D","nombre":"a\"b\\c\u0001\n\tñ€)"
         "\xEF\xBF\xBD"
         R"(.txt","tamano":3})"},
    };
    for (const auto& c : casos) {
        // The comparison is byte for byte, so key order, escaping and the replacement of broken
        // name bytes are all part of what must match.
        EXPECT_EQ(a_json(c.peticion), c.json);
    }
}

}  // namespace
}  // namespace quendra
