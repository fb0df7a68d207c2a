/*
 * Checks the typed argument readers and the stored-text reader against exact output strings. Each
 * case picks a reader by a type tag from a shared table, feeds it raw JSON text, and compares the
 * result word for word: either the value rewritten in canonical form or the full error. The table
 * maps each tag to an instantiation of pruebas::leer_argumento, so one loop covers integers at and
 * past their limits, floats, out-of-range numbers, strings, optionals, byte arrays, lists, maps
 * and free JSON. A second test uses pruebas::leer_almacenado, whose errors add a line and column,
 * to pin where each failure is reported in multi-line text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "comun.h"
#include "registros/escritor.h"
#include "registros/lector.h"

namespace quendra {
namespace {

using pruebas::leer_argumento;
using pruebas::leer_almacenado;

using Lector = std::function<std::string(std::string_view)>;

// Built once, on first call, as a function-local static, so every lookup in the loop shares one
// table. A tag missing from it makes .at() throw std::out_of_range, so the test fails instead of
// quietly skipping that case.
const std::map<std::string, Lector>& lectores() {
    // A tag ending in ? reads into std::optional, so JSON null is accepted and printed back as
    // null. A bracketed tag reads a sequence of the inner type, nested once per bracket pair.
    static const std::map<std::string, Lector> m = {
        {"string", &leer_argumento<std::string>},
        {"string?", &leer_argumento<std::optional<std::string>>},
        {"bool", &leer_argumento<bool>},
        {"u8", &leer_argumento<std::uint8_t>},
        {"u32", &leer_argumento<std::uint32_t>},
        {"u32?", &leer_argumento<std::optional<std::uint32_t>>},
        {"u64", &leer_argumento<std::uint64_t>},
        {"i32", &leer_argumento<std::int32_t>},
        {"i64", &leer_argumento<std::int64_t>},
        {"f64", &leer_argumento<double>},
        {"bytes", &leer_argumento<std::vector<std::uint8_t>>},
        {"map", &leer_argumento<MapaTextos>},
        {"[string]", &leer_argumento<std::vector<std::string>>},
        {"[[u8]]", &leer_argumento<std::vector<std::vector<std::uint8_t>>>},
        {"any", &leer_argumento<ValorJson>},
    };
    return m;
}

// One row: the reader tag, the raw JSON given to that reader, and the exact text it must return,
// either the normalised value or the whole error starting with error:.
struct Caso {
    std::string tipo;
    std::string entrada;
    std::string esperado;
};

// The expected texts fix how each reader normalises. An f64 given 12 prints 12.0 and given 1E2
// prints 100.0. map and any sort keys, so b then a comes out as a then b. A u32 given 1e0 is
// refused as the float 1.0 rather than read as the integer 1.
TEST(LectoresTipados, ValoresYErroresExactos) {
    // The rows built with std::string(400, '0') or (400, '9') make numbers beyond double's range
    // without spelling them out. The string, bool, bytes and map rows show the range error wins
    // over the type mismatch the field would otherwise report.
    const Caso casos[] = {
        // Integer kinds at and past their limits; floats and exponents are never integers.
        {"u8", "0", "0"},
        {"u8", "255", "255"},
        {"u8", "256", "error: invalid value: integer `256`, expected u8"},
        {"u8", "-1", "error: invalid value: integer `-1`, expected u8"},
        {"u32", "4294967295", "4294967295"},
        {"u32", "4294967296", "error: invalid value: integer `4294967296`, expected u32"},
        {"u32", "-1", "error: invalid value: integer `-1`, expected u32"},
        {"u32", "1.5", "error: invalid type: floating point `1.5`, expected u32"},
        {"u32", "1e0", "error: invalid type: floating point `1.0`, expected u32"},
        {"u32", "-0", "0"},
        {"u32", "null", "error: invalid type: null, expected u32"},
        {"u32", "true", "error: invalid type: boolean `true`, expected u32"},
        {"u32", "\"7\"", "error: invalid type: string \"7\", expected u32"},
        {"u32", "[7]", "error: invalid type: sequence, expected u32"},
        {"u32", "{}", "error: invalid type: map, expected u32"},
        {"u64", "18446744073709551615", "18446744073709551615"},
        {"u64", "18446744073709551616", "error: invalid value: integer `18446744073709551616`, expected u64"},
        {"u64", "-1", "error: invalid value: integer `-1`, expected u64"},
        {"u64", "1e3", "error: invalid type: floating point `1000.0`, expected u64"},
        {"i32", "-2147483648", "-2147483648"},
        {"i32", "2147483647", "2147483647"},
        {"i32", "2147483648", "error: invalid value: integer `2147483648`, expected i32"},
        {"i32", "-2147483649", "error: invalid value: integer `-2147483649`, expected i32"},
        {"i64", "-9223372036854775808", "-9223372036854775808"},
        {"i64", "9223372036854775807", "9223372036854775807"},
        {"i64", "9223372036854775808", "error: invalid value: integer `9223372036854775808`, expected i64"},
        {"i64", "-9223372036854775809", "error: invalid value: integer `-9223372036854775809`, expected i64"},
        {"i64", "3.0", "error: invalid type: floating point `3.0`, expected i64"},
        {"i64", "-2.5e-7", "error: invalid type: floating point `-2.5e-7`, expected i64"},
        {"f64", "12", "12.0"},
        {"f64", "-0.5", "-0.5"},
        {"f64", "1E2", "100.0"},
        {"f64", "\"1\"", "error: invalid type: string \"1\", expected f64"},
        // A number too large for a double: whatever a field expects, it refuses it; "any" too.
        {"f64", "1.7976931348623157e308", "1.7976931348623157e308"},
        {"f64", "1e-400", "0.0"},
        {"f64", "1" + std::string(400, '0'), "error: number out of range"},
        {"f64", "-1e400", "error: number out of range"},
        {"u64", "1e400", "error: number out of range"},
        {"i64", "-" + std::string(400, '9'), "error: number out of range"},
        {"string", "1e400", "error: number out of range"},
        {"bool", "1e400", "error: number out of range"},
        {"bytes", "[1,1e400]", "error: number out of range"},
        {"map", "{\"a\":1e400}", "error: number out of range"},
        {"any", "[1,{\"a\":-1e400}]", "error: number out of range"},
        {"any", "[1e308,123456789012345678901234567890]", "[1e308,123456789012345678901234567890]"},
        // Texts and flags.
        {"string", "\"\"", "\"\""},
        {"string", "\"a\\u0000b\"", "\"a\\u0000b\""},
        {"string", "null", "error: invalid type: null, expected a string"},
        {"string", "5", "error: invalid type: integer `5`, expected a string"},
        {"string", "[\"a\"]", "error: invalid type: sequence, expected a string"},
        {"string?", "null", "null"},
        {"string?", "\"a\"", "\"a\""},
        {"string?", "5", "error: invalid type: integer `5`, expected a string"},
        {"u32?", "null", "null"},
        {"u32?", "-1", "error: invalid value: integer `-1`, expected u32"},
        {"bool", "false", "false"},
        {"bool", "1", "error: invalid type: integer `1`, expected a boolean"},
        {"bool", "\"true\"", "error: invalid type: string \"true\", expected a boolean"},
        {"bool", "null", "error: invalid type: null, expected a boolean"},
        // Byte arrays (compact or not), lists, maps, any.
        {"bytes", "[0,1,255]", "[0,1,255]"},
        {"bytes", "[]", "[]"},
        {"bytes", "[1,256]", "error: invalid value: integer `256`, expected u8"},
        {"bytes", "[1,-1]", "error: invalid value: integer `-1`, expected u8"},
        {"bytes", "[1,\"a\"]", "error: invalid type: string \"a\", expected u8"},
        {"bytes", "[1.0]", "error: invalid type: floating point `1.0`, expected u8"},
        {"bytes", "null", "error: invalid type: null, expected a sequence"},
        {"bytes", "\"abc\"", "error: invalid type: string \"abc\", expected a sequence"},
        {"[[u8]]", "[[1,2],[],[255]]", "[[1,2],[],[255]]"},
        {"[string]", "[\"a\",\"b\"]", "[\"a\",\"b\"]"},
        {"[string]", "[\"a\",1,null]", "error: invalid type: integer `1`, expected a string"},
        {"[string]", "[1,2]", "error: invalid type: integer `1`, expected a string"},
        {"[string]", "null", "error: invalid type: null, expected a sequence"},
        {"[string]", "{}", "error: invalid type: map, expected a sequence"},
        {"map", "{\"b\":\"y\",\"a\":\"x\"}", "{\"a\":\"x\",\"b\":\"y\"}"},
        {"map", "{}", "{}"},
        {"map", "{\"a\":\"x\",\"b\":1}", "error: invalid type: integer `1`, expected a string"},
        {"map", "{\"a\":null}", "error: invalid type: null, expected a string"},
        {"map", "[]", "error: invalid type: sequence, expected a map"},
        {"map", "null", "error: invalid type: null, expected a map"},
        {"any", "null", "null"},
        {"any", "{\"b\":1,\"a\":[1,2,\"x\"]}", "{\"a\":[1,2,\"x\"],\"b\":1}"},
    };
    // EXPECT_EQ does not stop the loop, so every row runs even after a failure. The streamed tag
    // and input identify the failing row.
    for (const auto& c : casos) {
        EXPECT_EQ(lectores().at(c.tipo)(c.entrada), c.esperado) << c.tipo << " <- " << c.entrada;
    }
}

// Values from stored text carry their position into the error.
TEST(LectoresTipados, ErroresDeTextoAlmacenadoConPosicion) {
    EXPECT_EQ(leer_almacenado<std::vector<std::uint32_t>>("[1,\n  2, -3]"),
              "error: invalid value: integer `-3`, expected u32 at line 2 column 6");
    // In "[1, 256]" the digit 2 of 256 is the fifth byte, so column 5 is the start of the number,
    // not its end.
    EXPECT_EQ(leer_almacenado<std::vector<std::uint8_t>>("[1, 256]"),
              "error: invalid value: integer `256`, expected u8 at line 1 column 5");
    // A repeated key in a plain text map is not an error: the later value replaces the earlier, so
    // a:x followed by a:y leaves only a:y.
    EXPECT_EQ(leer_almacenado<MapaTextos>("{\"a\":\"x\",\n\"a\":\"y\"}"), "{\"a\":\"y\"}");
    // Leading whitespace is counted in the column. The boolean begins after two spaces, so it is
    // reported at column 3.
    EXPECT_EQ(leer_almacenado<std::string>("  true"), "error: invalid type: boolean `true`, expected a string at line 1 column 3");
    // Out of range is reported at the number's last byte.
    EXPECT_EQ(leer_almacenado<std::vector<double>>("[1,\n  2e999]"), "error: number out of range at line 2 column 7");
    // The sign and the exponent's sign count as part of the number. -1E+400 spans columns 11 to
    // 17, and column 17 is the one reported.
    EXPECT_EQ(leer_almacenado<ValorJson>("{\"a\": [1, -1E+400]}"), "error: number out of range at line 1 column 17");
}

}  // namespace
}  // namespace quendra
