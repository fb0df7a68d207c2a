// Records read from stored text (files, server answers): repeated field keys refused, positions in
// every error, over-long arrays as trailing characters, only white space after the value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "comun.h"
#include "registros/fichero_bajada.h"
#include "registros/registro.h"

namespace quendra {

// A small record with every field kind, shaped like the remembered window geometry.
struct GeometriaPrueba {
    // Both optionals read a missing key or null as empty. x is signed 32-bit, so 2147483648 is
    // refused, and ancho is unsigned, so -1 is refused.
    std::optional<std::int32_t> x;
    std::optional<std::uint32_t> ancho;
    // Declared with campo_defecto: a missing key leaves false, while an explicit null is refused
    // as not a boolean.
    bool pin = false;
    bool operator==(const GeometriaPrueba&) const = default;
};

namespace {
// The table order is the order written back and the order of the array form, [x, ancho, pin]. A
// fourth element is refused as trailing characters at its column, 11 in "[1,2,true,4]".
constexpr CampoJson<GeometriaPrueba> campos_geometria[] = {
    campo<&GeometriaPrueba::x>("x"),
    campo<&GeometriaPrueba::ancho>("ancho"),
    campo_defecto<&GeometriaPrueba::pin>("pin"),
};
// The name given here appears in errors, as in "expected struct GeometriaPrueba".
constexpr DefinicionRegistro<GeometriaPrueba> def_geometria{"GeometriaPrueba", campos_geometria};
}  // namespace

// Declared in namespace quendra beside the struct, so calls with a GeometriaPrueba argument find
// these overloads by argument-dependent lookup.
ResultadoJson leer_json(const ValorJson& v, GeometriaPrueba& r) { return leer_registro(v, def_geometria, r); }
void escribir_json(std::string& s, const GeometriaPrueba& r) { escribir_registro(s, def_geometria, r); }

namespace {

using pruebas::leer_almacenado;

// esperado is the record written back, or "error: " followed by the message with its line and
// column.
struct CasoAlmacenado {
    std::string entrada;
    std::string esperado;
};

TEST(RegistrosAlmacenados, FicheroBajada) {
    const CasoAlmacenado casos[] = {
        {R"({"m":2,"t":1,"r":"b","c":"a"})", R"({"c":"a","r":"b","t":1,"m":2})"},
        {"\n\t{\"c\":\"a\",\"r\":\"b\",\"t\":1,\"m\":2}\r\n\n  ", R"({"c":"a","r":"b","t":1,"m":2})"},
        // Unknown keys may repeat; field keys may not, whatever the values.
        {R"({"n":1,"n":[2],"c":"a","r":"b","t":1,"m":2})", R"({"c":"a","r":"b","t":1,"m":2})"},
        {R"({"c":"a","r":"b","t":1,"m":2,"c":"x"})", "error: duplicate field `c` at line 1 column 30"},
        {R"({"c":"a","r":"b","t":1})", "error: missing field `m` at line 1 column 23"},
        {R"(["a","b",1,2])", R"({"c":"a","r":"b","t":1,"m":2})"},
        {R"(["a","b",1,2,3])", "error: trailing characters at line 1 column 14"},
        {R"(["a","b",1])", "error: invalid length 3, expected struct FicheroBajada with 4 elements at line 1 column 11"},
        {"{\"c\":\"a\",\n \"r\":\"b\",\n \"t\":-1, \"m\":0}",
         "error: invalid value: integer `-1`, expected u64 at line 3 column 6"},
        {R"({"c":"a","r":"b","t":1.0,"m":0})", "error: invalid type: floating point `1.0`, expected u64 at line 1 column 22"},
        {"\"x\"", "error: invalid type: string \"x\", expected struct FicheroBajada at line 1 column 1"},
        {R"({"c":"a","r":"b","t":1,"m":0} x)", "error: trailing characters at line 1 column 31"},
        {R"({"c":"a","r":"b","t":1,"m":0}{})", "error: trailing characters at line 1 column 30"},
        {"\xEF\xBB\xBF{\"c\":\"a\",\"r\":\"b\",\"t\":1,\"m\":0}", "error: expected value at line 1 column 1"},
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {" \n ", "error: EOF while parsing a value at line 2 column 1"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(leer_almacenado<FicheroBajada>(c.entrada), c.esperado) << c.entrada;
    }
}

// Missing fields and short arrays both give the empty record. The key "X" differs in case from
// "x", so it is skipped as unknown. The limits read are the i32 minimum and the u32 maximum.
TEST(RegistrosAlmacenados, CamposOpcionalesYPorDefecto) {
    const CasoAlmacenado casos[] = {
        {"{}", R"({"x":null,"ancho":null,"pin":false})"},
        {"[]", R"({"x":null,"ancho":null,"pin":false})"},
        {"[-2147483648]", R"({"x":-2147483648,"ancho":null,"pin":false})"},
        {"[null,4294967295,true]", R"({"x":null,"ancho":4294967295,"pin":true})"},
        {"[1,2,true,4]", "error: trailing characters at line 1 column 11"},
        {R"({"X":5,"pin":true})", R"({"x":null,"ancho":null,"pin":true})"},
        {R"({"x":null,"x":null})", "error: duplicate field `x` at line 1 column 11"},
        {R"({"x":2147483648})", "error: invalid value: integer `2147483648`, expected i32 at line 1 column 6"},
        {R"({"ancho":-1})", "error: invalid value: integer `-1`, expected u32 at line 1 column 10"},
        {R"({"x":"10"})", "error: invalid type: string \"10\", expected i32 at line 1 column 6"},
        {R"({"pin":null})", "error: invalid type: null, expected a boolean at line 1 column 8"},
        {"true", "error: invalid type: boolean `true`, expected struct GeometriaPrueba at line 1 column 1"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(leer_almacenado<GeometriaPrueba>(c.entrada), c.esperado) << c.entrada;
    }
}

TEST(RegistrosAlmacenados, LecturaDesdeTextoCompleto) {
    // m is signed, so -7 reads; the trailing newline is white space and accepted.
    auto r = leer_registro_de_texto<FicheroBajada>("[\"k\",\"r\",5,-7]\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (FicheroBajada{"k", "r", 5, -7}));
    auto e = leer_registro_de_texto<FicheroBajada>("[\"k\",\"r\",5,-7] [");
    ASSERT_FALSE(e);
    // texto_error_json gives the message without the "error: " prefix. Column 16 is the stray "["
    // after the space.
    EXPECT_EQ(texto_error_json(e.error()), "trailing characters at line 1 column 16");
}

}  // namespace
}  // namespace quendra
