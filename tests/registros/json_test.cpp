#include <gtest/gtest.h>

#include <string>

#include "registros/escritor.h"
#include "registros/json.h"

namespace quendra {
namespace {

// The parsed value written back compactly, or the full error text.
std::string analizar(std::string_view texto, ModoJson modo) {
    auto v = analizar_json(texto, modo);
    if (!v) return "error: " + texto_error_json(v.error());
    return a_json(*v);
}

std::string anidado(int niveles) { return std::string(niveles, '[') + std::string(niveles, ']'); }

struct CasoTexto {
    std::string entrada;
    std::string esperado;
};

// Rules that hold in both modes: syntax, byte-order mark, what may follow the value, depth, strings.
TEST(AnalizadorJson, SintaxisIgualEnAmbosModos) {
    const CasoTexto casos[] = {
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {"   ", "error: EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
        {" {} \n\t\r ", "{}"},
        {"{} x", "error: trailing characters at line 1 column 4"},
        {"{}{}", "error: trailing characters at line 1 column 3"},
        {"1 2", "error: trailing characters at line 1 column 3"},
        {"[1,]", "error: trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "error: trailing comma at line 1 column 8"},
        {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
        {"{1:2}", "error: key must be a string at line 1 column 2"},
        {"[", "error: EOF while parsing a list at line 1 column 1"},
        {"{", "error: EOF while parsing an object at line 1 column 1"},
        {"{\"a\":1", "error: EOF while parsing an object at line 1 column 6"},
        {"\"abc", "error: EOF while parsing a string at line 1 column 4"},
        {"tru", "error: EOF while parsing a value at line 1 column 3"},
        {"trux", "error: expected ident at line 1 column 4"},
        {"nul", "error: EOF while parsing a value at line 1 column 3"},
        {"x", "error: expected value at line 1 column 1"},
        {"{\n  \"a\": x\n}", "error: expected value at line 2 column 8"},
        {"[1,\n2\n\n  ]]", "error: trailing characters at line 4 column 4"},
        // Numbers: strict JSON syntax, raw text kept.
        {"01", "error: invalid number at line 1 column 2"},
        {"-", "error: EOF while parsing a value at line 1 column 1"},
        {"-a", "error: invalid number at line 1 column 2"},
        {"1.", "error: EOF while parsing a value at line 1 column 2"},
        {"1.e5", "error: invalid number at line 1 column 3"},
        {"1e", "error: EOF while parsing a value at line 1 column 2"},
        {"+1", "error: expected value at line 1 column 1"},
        {".5", "error: expected value at line 1 column 1"},
        // Syntax only: a number too large for a double is the readers' business (a skipped value may
        // hold one).
        {"1e400", "1e400"},
        {"[-1e400," + std::string(400, '9') + "]", "[-1e400," + std::string(400, '9') + "]"},
        {"[1E+2,-0,0.5e-3,1e-400,123456789012345678901234567890]",
         "[1E+2,-0,0.5e-3,1e-400,123456789012345678901234567890]"},
        {"true", "true"},
        {"[false,null]", "[false,null]"},
        // Strings: escapes decoded, written back in the compact form.
        {R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\"b\\c/d\b\f\n\r\t")"},
        {R"("\u00e9\u20AC\ud83d\ude00\u0001")", "\"é€\U0001F600\\u0001\""},
        {R"("\u0000")", R"("\u0000")"},
        {R"("\ud800")", "error: lone leading surrogate in hex escape at line 1 column 2"},
        {R"("\ud800\u0041")", "error: lone leading surrogate in hex escape at line 1 column 2"},
        {R"("\udc00")", "error: invalid unicode code point at line 1 column 2"},
        {R"("\u12G4")", "error: invalid escape at line 1 column 6"},
        {R"("\x")", "error: invalid escape at line 1 column 3"},
        {"\"a\nb\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\xff\"", "error: invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "error: invalid unicode code point at line 1 column 2"},
        {"\"ñ\U0001F600\"", "\"ñ\U0001F600\""},
    };
    for (const auto modo : {ModoJson::argumentos, ModoJson::almacenado}) {
        for (const auto& c : casos) {
            EXPECT_EQ(analizar(c.entrada, modo), c.esperado)
                << "entrada: " << c.entrada << " modo " << static_cast<int>(modo);
        }
    }
}

TEST(AnalizadorJson, ProfundidadMaxima128) {
    for (const auto modo : {ModoJson::argumentos, ModoJson::almacenado}) {
        EXPECT_EQ(analizar(anidado(128), modo), anidado(128));
        EXPECT_EQ(analizar(anidado(129), modo), "error: recursion limit exceeded at line 1 column 129");
        // Objects count like arrays, and depth is nesting, not the number of containers.
        std::string objetos;
        for (int i = 0; i < 128; ++i) objetos += "{\"a\":";
        objetos += "1" + std::string(128, '}');
        EXPECT_EQ(analizar(objetos, modo), objetos);
        EXPECT_EQ(analizar("{\"a\":" + objetos + "}", modo),
                  "error: recursion limit exceeded at line 1 column 641");
        std::string ancho = "[";
        for (int i = 0; i < 1000; ++i) ancho += anidado(100) + ",";
        ancho += "1]";
        EXPECT_EQ(analizar(ancho, modo), ancho);
    }
}

// Argument payloads: keys as a sorted map, the later of repeated keys kept. Stored text: document
// order, repeated keys kept for the record reader to refuse.
TEST(AnalizadorJson, OrdenYClavesRepetidasSegunElModo) {
    struct Caso {
        std::string entrada;
        std::string argumentos;
        std::string almacenado;
    };
    const Caso casos[] = {
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})", R"({"b":1,"a":2})"},
        {R"({"a":1,"a":2})", R"({"a":2})", R"({"a":1,"a":2})"},
        {R"({"a":1,"b":0,"a":null,"a":[3]})", R"({"a":[3],"b":0})", R"({"a":1,"b":0,"a":null,"a":[3]})"},
        // Byte order: upper case before lower case, "é" (0xC3...) after every ASCII key.
        {R"({"é":1,"z":2,"Z":3,"":4,"aa":5,"a":6})", R"({"":4,"Z":3,"a":6,"aa":5,"z":2,"é":1})",
         R"({"é":1,"z":2,"Z":3,"":4,"aa":5,"a":6})"},
        {R"({"o":{"y":1,"x":2,"y":3}})", R"({"o":{"x":2,"y":3}})", R"({"o":{"y":1,"x":2,"y":3}})"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(analizar(c.entrada, ModoJson::argumentos), c.argumentos) << c.entrada;
        EXPECT_EQ(analizar(c.entrada, ModoJson::almacenado), c.almacenado) << c.entrada;
    }
}

TEST(AnalizadorJson, PosicionesSoloEnTextoAlmacenado) {
    const std::string texto = "{\n  \"a\": [1, \"x\"],\n  \"b\": {}\n}";
    auto alm = analizar_json(texto, ModoJson::almacenado);
    ASSERT_TRUE(alm);
    ASSERT_EQ(alm->miembros.size(), 2u);
    const auto& a = alm->miembros[0];
    EXPECT_EQ(a.pos_clave.linea, 2u);
    EXPECT_EQ(a.pos_clave.columna, 3u);
    EXPECT_EQ(a.valor.inicio.columna, 8u);
    EXPECT_EQ(a.valor.fin.columna, 15u);
    EXPECT_EQ(a.valor.elementos[1].inicio.columna, 12u);
    EXPECT_EQ(alm->fin.linea, 4u);
    EXPECT_EQ(alm->fin.columna, 1u);

    auto arg = analizar_json(texto, ModoJson::argumentos);
    ASSERT_TRUE(arg);
    EXPECT_EQ(arg->miembros[0].pos_clave.linea, 0u);
    EXPECT_EQ(arg->miembros[0].valor.elementos[1].inicio.linea, 0u);
}

TEST(AnalizadorJson, ClavesConEscapesSeMarcan) {
    auto v = analizar_json(R"({"1":"a","\u0031":"b"})", ModoJson::almacenado);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->miembros.size(), 2u);
    EXPECT_FALSE(v->miembros[0].clave_con_escapes);
    EXPECT_TRUE(v->miembros[1].clave_con_escapes);
    EXPECT_EQ(v->miembros[1].clave, "1");
}

// Payload byte arrays are kept one byte per element; anything else in the list makes it ordinary,
// keeping every element and its order.
TEST(AnalizadorJson, ListasDeOctetosCompactas) {
    struct Caso {
        std::string entrada;
        bool compacta;
        std::size_t tamano;
    };
    const Caso casos[] = {
        {"[0,1,255]", true, 3},
        {"[ 7 , 8 ]", true, 2},
        {"[]", false, 0},
        {"[1,256]", false, 2},
        {"[1,2,\"a\",3]", false, 4},
        {"[1,-0]", false, 2},
        {"[1,1.0]", false, 2},
        {"[[1,2],3]", false, 2},
    };
    for (const auto& c : casos) {
        auto v = analizar_json(c.entrada, ModoJson::argumentos);
        ASSERT_TRUE(v) << c.entrada;
        EXPECT_EQ(v->es_octetos, c.compacta) << c.entrada;
        EXPECT_EQ(tamano_lista(*v), c.tamano) << c.entrada;
        std::string sin_blancos;
        for (char ch : c.entrada) {
            if (ch != ' ') sin_blancos.push_back(ch);
        }
        EXPECT_EQ(a_json(*v), sin_blancos);
        // Stored text never compacts: its elements keep their positions.
        auto alm = analizar_json(c.entrada, ModoJson::almacenado);
        ASSERT_TRUE(alm);
        EXPECT_FALSE(alm->es_octetos);
    }
    // The inner list of a nested payload compacts too, and a visit sees every element as a number.
    auto v = analizar_json(R"({"datos":[9,8,7]})", ModoJson::argumentos);
    ASSERT_TRUE(v);
    const ValorJson& datos = v->miembros[0].valor;
    EXPECT_TRUE(datos.es_octetos);
    std::string visto;
    auto ok = recorrer_lista(datos, [&](const ValorJson& e, std::size_t i) -> std::expected<void, ErrorJson> {
        visto += std::to_string(i) + "=" + e.texto + ";";
        return {};
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(visto, "0=9;1=8;2=7;");
}

// A command payload within bounds on its text and on the nodes it builds. Passing one names the
// top-level member being read then: the argument that holds the excess.
TEST(AnalizadorJson, CargaDentroDeSusLimites) {
    struct Caso {
        std::string entrada;
        LimitesCarga limites;
        std::string esperado;  // the value written back, or "error: <key or -> | <text>"
    };
    auto octetos = [](std::size_t n) {
        std::string s = "[";
        for (std::size_t k = 0; k < n; ++k) s += k == 0 ? "255" : ",255";
        return s + "]";
    };
    const std::string datos = R"({"datos":)" + octetos(100) + R"(,"nombre":"a.csv"})";  // 428 bytes
    const std::string ficheros = R"({"ficheros":[{"c":"a"},{"c":"b"}],"id":"x"})";      // 6 nodes
    std::string ordinaria = octetos(50);
    ordinaria.back() = ',';
    ordinaria = R"({"l":)" + ordinaria + R"("x"]})";
    const Caso casos[] = {
        {datos, {428, 1000}, datos},
        {datos, {409, 1000}, "error: datos | payload of 428 bytes is larger than the limit of 409 bytes"},
        {datos, {420, 1000}, "error: nombre | payload of 428 bytes is larger than the limit of 420 bytes"},
        {datos, {427, 1000}, "error: - | payload of 428 bytes is larger than the limit of 427 bytes"},
        {datos, {50, 1000}, "error: datos | payload of 428 bytes is larger than the limit of 50 bytes"},
        // The bytes of a compact list are not nodes; the members holding them are.
        {datos, {428, 2}, datos},
        {datos, {428, 1}, "error: nombre | payload holds more than 1 values"},
        {datos + "  ", {429, 1000}, "error: - | payload of 430 bytes is larger than the limit of 429 bytes"},
        {ficheros, {1000, 6}, ficheros},
        {ficheros, {1000, 5}, "error: id | payload holds more than 5 values"},
        {ficheros, {1000, 3}, "error: ficheros | payload holds more than 3 values"},
        // A byte list that turns out ordinary counts its earlier bytes as nodes before building them.
        {ordinaria, {1000, 40}, "error: l | payload holds more than 40 values"},
        {octetos(10), {20, 1000}, "error: - | payload of 41 bytes is larger than the limit of 20 bytes"},
        {R"({"a":1,"b":[1,}})", {1000, 1000}, "error: - | expected value at line 1 column 15"},
    };
    for (const auto& c : casos) {
        auto v = analizar_carga(c.entrada, c.limites);
        const std::string obtenido =
            v ? a_json(*v) : "error: " + v.error().clave.value_or("-") + " | " + texto_error_json(v.error().error);
        EXPECT_EQ(obtenido, c.esperado) << c.entrada << " " << c.limites.texto << "/" << c.limites.valores;
    }
    // Within its bounds a payload parses as analizar_json parses it, byte lists compact.
    auto v = analizar_carga(datos, {428, 2});
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->miembros[0].valor.es_octetos);
    EXPECT_EQ(tamano_lista(v->miembros[0].valor), 100u);
}

TEST(NumerosJson, ClasificacionPorTextoCrudo) {
    struct Caso {
        std::string crudo;
        ClaseNumero clase;
        std::string valor;  // the number as the error texts describe it
    };
    const Caso casos[] = {
        {"0", ClaseNumero::natural, "integer `0`"},
        {"-0", ClaseNumero::natural, "integer `0`"},
        {"18446744073709551615", ClaseNumero::natural, "integer `18446744073709551615`"},
        {"18446744073709551616", ClaseNumero::grande, "integer `18446744073709551616`"},
        {"-1", ClaseNumero::negativo, "integer `-1`"},
        {"-9223372036854775808", ClaseNumero::negativo, "integer `-9223372036854775808`"},
        {"-9223372036854775809", ClaseNumero::grande, "integer `-9223372036854775809`"},
        {"3.0", ClaseNumero::real, "floating point `3.0`"},
        {"3e0", ClaseNumero::real, "floating point `3.0`"},
        {"-2.5E-7", ClaseNumero::real, "floating point `-2.5e-7`"},
        {"1e20", ClaseNumero::real, "floating point `1e20`"},
        {"1e-400", ClaseNumero::real, "floating point `0.0`"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(clasificar_numero(c.crudo).clase, c.clase) << c.crudo;
        EXPECT_EQ(describir_encontrado(json_numero(c.crudo)), c.valor) << c.crudo;
    }
    EXPECT_EQ(clasificar_numero("-9223372036854775808").negativo, INT64_MIN);
}

TEST(NumerosJson, DescripcionDeLoEncontrado) {
    EXPECT_EQ(describir_encontrado(json_nulo()), "null");
    EXPECT_EQ(describir_encontrado(json_booleano(true)), "boolean `true`");
    EXPECT_EQ(describir_encontrado(json_booleano(false)), "boolean `false`");
    EXPECT_EQ(describir_encontrado(json_cadena("a\"b\n")), R"(string "a\"b\n")");
    EXPECT_EQ(describir_encontrado(json_lista()), "sequence");
    EXPECT_EQ(describir_encontrado(json_objeto()), "map");
}

}  // namespace
}  // namespace quendra
