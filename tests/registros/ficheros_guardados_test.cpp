// Records the application keeps as text: window geometry, the page credential, the automatic-signing
// settings and the download queue's two files.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "casos_texto.h"
#include "registros/bajada_ficheros.h"
#include "registros/credencial.h"
#include "registros/firma_ajustes.h"
#include "registros/ventana_estado.h"

namespace quendra {
namespace {

using pruebas::anidado;
using pruebas::CasoTexto;
using pruebas::comprobar_casos;

// These are the exact limits of the 64-bit fields; LimitesDeEnteros checks that each end is
// accepted and that one past it is refused.
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Builds an Estado from its six fields in order. An empty optional is what a missing or null
// coordinate or size reads as, and both flags default to false, so most rows name only the first
// four.
Estado estado(std::optional<std::int32_t> x, std::optional<std::int32_t> y, std::optional<std::uint32_t> ancho,
              std::optional<std::uint32_t> alto, bool maximizada = false, bool pin = false) {
    return Estado{x, y, ancho, alto, maximizada, pin};
}

// What every stored text shares: no byte-order mark, only white space after the value, repeated field
// keys refused, skipped values nested at most 128 deep.
TEST(TextoGuardado, MarcaBlancosDuplicadosYProfundidad) {
    comprobar_casos<Estado>({
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"{} \t\r\n\n", Estado{}},
        {"{}x", "trailing characters at line 1 column 3"},
        {"{}\n{}", "trailing characters at line 2 column 1"},
        {"{} \f", "trailing characters at line 1 column 4"},  // form feed is not white space here
        {R"({"x":null,"x":null})", "duplicate field `x` at line 1 column 11"},
        {R"({"x":1,"x":1})", "duplicate field `x` at line 1 column 8"},
        // The unknown key's value opens 127 more levels: 128 in all is still read.
        {R"({"z":)" + anidado(127) + "}", Estado{}},
        {R"({"z":)" + anidado(128) + "}", "recursion limit exceeded at line 1 column 133"},
        {anidado(129), "recursion limit exceeded at line 1 column 129"},
    });
    // The same rules hold for a larger record: the mark is refused before any field is looked at,
    // and a key repeated as the last field is still caught.
    comprobar_casos<ListaGuardada>({
        {"\xEF\xBB\xBF" R"({"destino":"d","servidor":"s","politica":"copia","creado":0,"bytes_total":0,)"
         R"("ficheros":[],"carpetas":[]})",
         "expected value at line 1 column 1"},
        {R"({"destino":"d","servidor":"s","politica":"copia","creado":0,"bytes_total":0,)"
         R"("ficheros":[],"carpetas":[],"destino":"e"})",
         "duplicate field `destino` at line 1 column 105"},
    });
}

TEST(EstadoVentana, Lectura) {
    // Every Estado field may be missing or null and reads as empty or false, so "{}" and "[]" both
    // give Estado{}. The array form fills x, y, ancho, alto, maximizada and pin by position and
    // may stop early; a seventh element fails at its own column, 21 in that row. Unknown or
    // differently cased keys are skipped with their whole nested value, and a skipped 1e400 raises
    // nothing while -1e400 in y is out of range. Integer fields refuse any float, even 10.0, and
    // the message shows 1e1 as 10.0.
    comprobar_casos<Estado>({
        {"{}", Estado{}},
        {"[]", Estado{}},
        {R"({"maximizada":true})", estado({}, {}, {}, {}, true)},
        {R"({"x":-8,"y":120,"ancho":null,"alto":null,"maximizada":false,"pin":true})",
         estado(-8, 120, {}, {}, false, true)},
        {R"({"pin":true,"alto":960,"ancho":760,"y":0,"x":-2147483648})", estado(-2147483648, 0, 760, 960, false, true)},
        {R"({"x":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 6"},
        {R"({"ancho":4294967295})", estado({}, {}, 4294967295u, {})},
        {R"({"ancho":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
        {R"({"x":10.0})", "invalid type: floating point `10.0`, expected i32 at line 1 column 6"},
        {R"({"x":1e1})", "invalid type: floating point `10.0`, expected i32 at line 1 column 6"},
        {R"({"x":"10"})", "invalid type: string \"10\", expected i32 at line 1 column 6"},
        {R"({"pin":null})", "invalid type: null, expected a boolean at line 1 column 8"},
        {R"({"x":null})", Estado{}},
        {R"({"X":5})", Estado{}},
        {R"({"\u0078":5})", estado(5, {}, {}, {})},  // keys compare after their escapes are decoded
        {R"({"otro":{"a":[1,{"b":null}]},"y":3})", estado({}, 3, {}, {})},
        {R"({"escala":1e400,"y":3})", estado({}, 3, {}, {})},
        {R"({"y":-1e400})", "number out of range at line 1 column 11"},
        {"[1,2,3,4]", estado(1, 2, 3, 4)},
        {"[1,2,3,4,true,false,null]", "trailing characters at line 1 column 21"},
        {"[null,null,null,null,true]", estado({}, {}, {}, {}, true)},
        {"5", "invalid type: integer `5`, expected struct Estado at line 1 column 1"},
        {"null", "invalid type: null, expected struct Estado at line 1 column 1"},
        {R"("{}")", "invalid type: string \"{}\", expected struct Estado at line 1 column 1"},
        {R"({"x":1,})", "trailing comma at line 1 column 8"},
    });
}

TEST(EstadoVentana, EscrituraCompleta) {
    // Writing always gives all six keys in the same fixed order, with null for an absent
    // coordinate or size, whatever order or form the text was read from.
    EXPECT_EQ(a_json(Estado{}), R"({"x":null,"y":null,"ancho":null,"alto":null,"maximizada":false,"pin":false})");
    EXPECT_EQ(a_json(estado(-8, 120, 760, 960, false, true)),
              R"({"x":-8,"y":120,"ancho":760,"alto":960,"maximizada":false,"pin":true})");
    EXPECT_EQ(a_json(estado(-2147483648, 2147483647, 4294967295u, 0, true, false)),
              R"({"x":-2147483648,"y":2147483647,"ancho":4294967295,"alto":0,"maximizada":true,"pin":false})");
}

TEST(Credencial, Lectura) {
    // Both fields are required, so a missing one is reported at the closing brace, column 17 for
    // {"usuario":"ana"}. The array form must hold exactly two elements: fewer gives an invalid
    // length naming the count, and more fails at the third element. Null is refused as a string,
    // unlike the optional fields of Estado.
    comprobar_casos<Credencial>({
        {R"({"usuario":"ana","clave":"p\"w\\d\n"})", Credencial{"ana", "p\"w\\d\n"}},
        {R"({"clave":"","usuario":"","recordar":[true]})", Credencial{"", ""}},
        {R"(["ana","secreto"])", Credencial{"ana", "secreto"}},
        {R"({"usuario":"ana"})", "missing field `clave` at line 1 column 17"},
        {R"({})", "missing field `usuario` at line 1 column 2"},
        {R"(["ana"])", "invalid length 1, expected struct Credencial with 2 elements at line 1 column 7"},
        {R"(["ana","b","c"])", "trailing characters at line 1 column 12"},
        {R"({"usuario":5,"clave":"x"})", "invalid type: integer `5`, expected a string at line 1 column 12"},
        {R"({"usuario":null,"clave":"x"})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"usuario":"a","clave":"x","usuario":"b"})", "duplicate field `usuario` at line 1 column 28"},
        {"[]", "invalid length 0, expected struct Credencial with 2 elements at line 1 column 2"},
    });
}

TEST(Credencial, Escritura) {
    EXPECT_EQ(a_json(Credencial{"ana", "p\"\\\x01ñ"}), R"({"usuario":"ana","clave":"p\"\\\u0001ñ"})");
}

TEST(ConfigAuto, LecturaYEscritura) {
    // All three fields are required, and the array form reads them in the order activo, ruta,
    // alias. A boolean written as a string is refused rather than converted.
    comprobar_casos<ConfigAuto>({
        {R"({"activo":true,"ruta":"C:\\certs\\yo.pfx","alias":"yo"})", ConfigAuto{true, "C:\\certs\\yo.pfx", "yo"}},
        {R"([false,"",""])", ConfigAuto{false, "", ""}},
        {R"({"ruta":"r","alias":"a"})", "missing field `activo` at line 1 column 24"},
        {R"({"activo":"true","ruta":"r","alias":"a"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 11"},
        {R"([true,"r"])", "invalid length 2, expected struct ConfigAuto with 3 elements at line 1 column 10"},
        {R"([true,"r","a",1])", "trailing characters at line 1 column 15"},
    });
    // Quotes inside the alias are escaped, and the slashes in the path are left as they are.
    EXPECT_EQ(a_json(ConfigAuto{true, "/home/yo/c.p12", "Mi \"firma\""}),
              R"({"activo":true,"ruta":"/home/yo/c.p12","alias":"Mi \"firma\""})");
}

// ---------------------------------------------------------------------------------------------------
// Download queue files.

const char* const kListaBase =
    R"({"destino":"/d","servidor":"https://s/","politica":"copia","creado":-1,"bytes_total":10,)";

ListaGuardada lista_ejemplo() {
    // One entry in ficheros with fields c, r, t and m, and two folder paths in carpetas;
    // bytes_total equals the entry's t and creado is negative.
    return ListaGuardada{"/d", "https://s/", "copia", -1, 10, {{"k1", "a/b.txt", 10, 0}}, {"a", "a/vacia"}};
}

TEST(ListaGuardada, Lectura) {
    // These pieces are appended to kListaBase so a row can swap one part; fich ends in a comma and
    // carp closes the object.
    const std::string fich = R"("ficheros":[{"c":"k1","r":"a/b.txt","t":10,"m":0}],)";
    const std::string carp = R"("carpetas":["a","a/vacia"]})";
    // The same record with both lists emptied, which is what empty arrays must read as.
    ListaGuardada sin_nada = lista_ejemplo();
    sin_nada.ficheros.clear();
    sin_nada.carpetas.clear();
    // A missing carpetas is reported at the closing brace even after an unknown key, and ficheros
    // must be an array rather than null. Each entry needs all four of c, r, t and m in either
    // form, and a 3-element array is reported as an invalid length. A repeated key inside an entry
    // is caught as it is at the top level. The 7-element array form refuses both six elements and
    // eight.
    comprobar_casos<ListaGuardada>({
        {kListaBase + fich + carp, lista_ejemplo()},
        // Elements in either form, keys in any order, unknown keys skipped.
        {kListaBase + std::string(R"("ficheros":[{"n":1,"m":0,"t":10,"r":"a/b.txt","c":"k1"}],)") + carp,
         lista_ejemplo()},
        {kListaBase + std::string(R"("ficheros":[["k1","a/b.txt",10,0]],)") + carp, lista_ejemplo()},
        {R"(["/d","https://s/","copia",-1,10,[["k1","a/b.txt",10,0]],["a","a/vacia"]])", lista_ejemplo()},
        {kListaBase + std::string(R"("ficheros":[],"carpetas":[]})"), sin_nada},
        {kListaBase + fich + "\"x\":1}", "missing field `carpetas` at line 1 column 145"},
        {kListaBase + std::string(R"("ficheros":null,)") + carp,
         "invalid type: null, expected a sequence at line 1 column 100"},
        {kListaBase + std::string(R"("ficheros":[["k1","a/b.txt",10]],)") + carp,
         "invalid length 3, expected struct FicheroBajada with 4 elements at line 1 column 119"},
        {kListaBase + std::string(R"("ficheros":[{"c":"k1","c":"k2","r":"","t":0,"m":0}],)") + carp,
         "duplicate field `c` at line 1 column 111"},
        {kListaBase + std::string(R"("ficheros":[{"c":"k1","r":"","t":0}],)") + carp,
         "missing field `m` at line 1 column 123"},
        {kListaBase + std::string(R"("ficheros":[],"carpetas":["a",7]})"),
         "invalid type: integer `7`, expected a string at line 1 column 119"},
        {R"(["/d","https://s/","copia",-1,10,[]])",
         "invalid length 6, expected struct ListaGuardada with 7 elements at line 1 column 36"},
        {R"(["/d","s","copia",0,0,[],[],null])", "trailing characters at line 1 column 29"},
        {R"({"destino":"/d"})", "missing field `servidor` at line 1 column 16"},
    });
}

TEST(ListaGuardada, LimitesDeEnteros) {
    // Builds the text with the four integer fields spliced in as raw literals, so values beyond
    // any C++ type can be written; valor builds the record the text should read as.
    const auto con = [](std::string creado, std::string total, std::string t, std::string m) {
        return R"({"destino":"","servidor":"","politica":"","creado":)" + creado + R"(,"bytes_total":)" + total +
               R"(,"ficheros":[{"c":"","r":"","t":)" + t + R"(,"m":)" + m + R"(}],"carpetas":[]})";
    };
    const auto valor = [](std::int64_t creado, std::uint64_t total, std::uint64_t t, std::int64_t m) {
        return ListaGuardada{"", "", "", creado, total, {{"", "", t, m}}, {}};
    };
    // creado and m are signed 64-bit, and bytes_total and t are unsigned 64-bit. Each accepts its
    // exact extremes and refuses one past them, with the literal quoted in the error. A minus sign
    // is refused for t, and floats are refused even when integral, with 5e0 shown as 5.0.
    comprobar_casos<ListaGuardada>({
        {con("-9223372036854775808", "18446744073709551615", "18446744073709551615", "9223372036854775807"),
         valor(I64_MIN, U64_MAX, U64_MAX, I64_MAX)},
        {con("0", "0", "0", "-5"), valor(0, 0, 0, -5)},
        {con("9223372036854775808", "0", "0", "0"),
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 52"},
        {con("-9223372036854775809", "0", "0", "0"),
         "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 52"},
        {con("0", "18446744073709551616", "0", "0"),
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 68"},
        {con("0", "0", "-1", "0"), "invalid value: integer `-1`, expected u64 at line 1 column 101"},
        {con("0", "0", "1.0", "0"), "invalid type: floating point `1.0`, expected u64 at line 1 column 101"},
        {con("0", "0", "0", "5e0"), "invalid type: floating point `5.0`, expected i64 at line 1 column 107"},
    });
}

EstadoGuardado estado_guardado(std::map<std::uint64_t, std::string> errores) {
    // Only errores varies between rows; estado, res, trz and bytes_hechos stay fixed, so each row
    // isolates how the map is read.
    return EstadoGuardado{"activa", "14", "10", ErroresBajada{std::move(errores)}, 7};
}

TEST(EstadoGuardado, LecturaYClavesDeErrores) {
    // Puts the given text as the errores value between fixed fields, so every row shares the same
    // columns up to it.
    const auto con = [](std::string errores) {
        return R"({"estado":"activa","res":"14","trz":"10","errores":)" + errores + R"(,"bytes_hechos":7})";
    };
    // Column of the first key inside the errores object.
    const std::string col = " at line 1 column 53";
    // Keys of errores must be a plain decimal index that fits in 64 bits: no leading zero except
    // "0" itself, and no sign, space, point or letter. Column 53 is the opening quote of the first
    // key, right after con's prefix. A key written with an escape is refused even when it decodes
    // to "1", and the message shows the decoded text. Repeated keys here do not fail as struct
    // fields do. Values must be strings but may hold a NUL, and a non-object errores is reported
    // at column 52, where its value starts.
    comprobar_casos<EstadoGuardado>({
        {con("{}"), estado_guardado({})},
        {con(R"({"1":"sin permiso"})"), estado_guardado({{1, "sin permiso"}})},
        {con(R"({"0":"x","0":"y"})"), estado_guardado({{0, "y"}})},  // the later pair replaces the earlier
        {con(R"({"18446744073709551615":"z"})"), estado_guardado({{U64_MAX, "z"}})},
        {con(R"({"7":"ß\u0000"})"), estado_guardado({{7, std::string("ß\0", 3)}})},
        {con(R"({"01":"x"})"), "invalid value: string \"01\", expected a file index in decimal" + col},
        {con(R"({"-1":"x"})"), "invalid value: string \"-1\", expected a file index in decimal" + col},
        {con(R"({" 1":"x"})"), "invalid value: string \" 1\", expected a file index in decimal" + col},
        {con(R"({"1 ":"x"})"), "invalid value: string \"1 \", expected a file index in decimal" + col},
        {con(R"({"":"x"})"), "invalid value: string \"\", expected a file index in decimal" + col},
        {con(R"({"1.5":"x"})"), "invalid value: string \"1.5\", expected a file index in decimal" + col},
        {con(R"({"a":"x"})"), "invalid value: string \"a\", expected a file index in decimal" + col},
        {con(R"({"+1":"x"})"), "invalid value: string \"+1\", expected a file index in decimal" + col},
        {con(R"({"\u0031":"x"})"), "invalid value: string \"1\", expected a file index in decimal" + col},
        {con(R"({"18446744073709551616":"x"})"),
         "invalid value: string \"18446744073709551616\", expected a file index in decimal" + col},
        {con(R"({"0":"x","1":5})"), "invalid type: integer `5`, expected a string at line 1 column 65"},
        {con("null"), "invalid type: null, expected a map at line 1 column 52"},
        {con(R"(["x"])"), "invalid type: sequence, expected a map at line 1 column 52"},
        {R"(["activa","14","10",{"1":"e"},7])", estado_guardado({{1, "e"}})},
        {R"(["activa","14","10",{}])",
         "invalid length 4, expected struct EstadoGuardado with 5 elements at line 1 column 23"},
        {R"(["activa","14","10",{},7,0])", "trailing characters at line 1 column 26"},
        {R"({"estado":"activa","res":"14","trz":"10","errores":{}})",
         "missing field `bytes_hechos` at line 1 column 54"},
    });
}

TEST(EstadoGuardado, Escritura) {
    // errores is written as an object whose keys are the indexes as decimal text and whose
    // messages are escaped like any string.
    EXPECT_EQ(a_json(EstadoGuardado{"terminada", "124300", "100000", ErroresBajada{{{3, "fallo \"x\""}}}, 1234}),
              R"({"estado":"terminada","res":"124300","trz":"100000","errores":{"3":"fallo \"x\""},)"
              R"("bytes_hechos":1234})");
    // The full list is written in object form, with entries as objects, never in the array form it
    // can also be read from.
    EXPECT_EQ(a_json(lista_ejemplo()),
              R"({"destino":"/d","servidor":"https://s/","politica":"copia","creado":-1,"bytes_total":10,)"
              R"("ficheros":[{"c":"k1","r":"a/b.txt","t":10,"m":0}],"carpetas":["a","a/vacia"]})");
}

// The stored progress comes back always fitting the list, whatever the file held.
TEST(ProgresoBajada, CodigosYErroresSiempreDentroDeLaLista) {
    // Each row holds the stored res and trz code strings, the stored errors, the number of files
    // in the list, and the lists and errors restaurar_progreso must give back for that count.
    struct Caso {
        std::string res, trz;
        std::map<std::uint64_t, std::string> errores;
        std::size_t ficheros;
        std::vector<std::uint8_t> res_esperado, trz_esperado;
        std::map<std::uint64_t, std::string> errores_esperados;
    };
    // Each code list is cut or padded to the file count: "12345" for two files keeps 1 and 2, "3"
    // becomes 3 then 0, and an empty trz gives all zeros. Digits '0' to '4' give their own value.
    // An error survives only if its index is below the count, so with one file only index 0 stays,
    // and with none every error is dropped.
    const std::vector<Caso> casos = {
        {"3", "", {}, 2, {3, 0}, {0, 0}, {}},
        {"12345", "11111", {}, 2, {1, 2}, {1, 1}, {}},
        {"0124", "0110", {{3, "e"}}, 4, {0, 1, 2, 4}, {0, 1, 1, 0}, {{3, "e"}}},
        // Bytes below '0' count as 0; codes we never write ('5'..'9', letters, high bytes) as pending.
        {" /\x01", "\t", {}, 3, {0, 0, 0}, {0, 0, 0}, {}},
        {"59A\xff", "29\xff", {}, 4, {0, 0, 0, 0}, {0, 0, 0, 0}, {}},
        {"4", "1", {{0, "a"}, {1, "fuera"}, {U64_MAX, "lejos"}}, 1, {4}, {1}, {{0, "a"}}},
        {"", "", {{0, "sin ficheros"}}, 0, {}, {}, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE("res \"" + c.res + "\", trz \"" + c.trz + "\", ficheros " + std::to_string(c.ficheros));
        // estado and bytes_hechos pass through unchanged; only the codes and errors are fitted to
        // the list.
        const auto p =
            restaurar_progreso(EstadoGuardado{"pausada", c.res, c.trz, ErroresBajada{c.errores}, 99}, c.ficheros);
        EXPECT_EQ(p.estado, "pausada");
        EXPECT_EQ(p.res, c.res_esperado);
        EXPECT_EQ(p.trz, c.trz_esperado);
        EXPECT_EQ(p.errores.mensajes, c.errores_esperados);
        EXPECT_EQ(p.bytes_hechos, 99u);
    }
}

TEST(ProgresoBajada, SinFicheroDeEstadoNoHayProgreso) {
    // With no stored state, the progress has an empty estado, no errors, zero bytes and one zero
    // code per file in each list.
    const auto p = restaurar_progreso(std::nullopt, 3);
    EXPECT_EQ(p, (ProgresoBajada{"", {0, 0, 0}, {0, 0, 0}, {}, 0}));
}

}  // namespace
}  // namespace quendra
