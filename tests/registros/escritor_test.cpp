/*
 * Checks the JSON writer by comparing whole output strings with exact expectations, so any change
 * in escaping, number form, spacing or key order fails a case. a_json covers texts, doubles,
 * integers, booleans, null, optionals, vectors, saturating counters and text maps. ObjetoJson
 * builds an object into a caller's string one field at a time and is finished with cerrar.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "registros/escritor.h"

namespace quendra {
namespace {

using namespace std::string_literals;

TEST(EscritorJson, EscapesDeTexto) {
    struct Caso {
        std::string entrada;
        std::string esperado;
    };
    // Each stray byte becomes one U+FFFD, so the three bytes of an encoded surrogate give three.
    // The truncated "\xe2\x82" before a newline gives a single one, followed by \n.
    const Caso casos[] = {
        {"", R"("")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\x01\x1f\x00z"s, R"("\u0001\u001f\u0000z")"},
        {"\x0b\x1b", R"("\u000b\u001b")"},
        {"\x7f", "\"\x7f\""},
        {"ñandú € \U0001F600 \u2028", "\"ñandú € \U0001F600 \u2028\""},
        // Ill-formed UTF-8 (a file name from disk, say) never makes invalid JSON.
        {"a\xff" "b", "\"a\uFFFDb\""},
        {"fin\xc3", "\"fin\uFFFD\""},
        {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
        {"\xe2\x82" "\n", "\"\uFFFD\\n\""},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(a_json(c.entrada), c.esperado) << c.entrada;
    }
}

TEST(EscritorJson, NumerosReales) {
    struct Caso {
        double x;
        std::string esperado;
    };
    // Doubles use the shortest digits that read back to the same value, and an integral value gets
    // ".0". Plain decimal covers 1e-5 up to 1e15; outside that range an exponent is written with
    // no '+' and no padding. The literal 9007199254740993.0 is not representable and rounds to
    // 2^53, hence ...992. NaN and the infinities have no JSON form and become null.
    const Caso casos[] = {
        {12, "12.0"},
        {0.5, "0.5"},
        {-1.5, "-1.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e20, "1e20"},
        {2.5e-7, "2.5e-7"},
        {0.1, "0.1"},
        {2.0 / 3.0, "0.6666666666666666"},
        {1234.5678, "1234.5678"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {9007199254740993.0, "9007199254740992.0"},
        {1.2345678901234568e17, "1.2345678901234568e17"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {1e-6, "1e-6"},
        {123e-20, "1.23e-18"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {-std::numeric_limits<double>::max(), "-1.7976931348623157e308"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(a_json(c.x), c.esperado) << c.esperado;
    }
}

TEST(EscritorJson, EnterosYContadores) {
    EXPECT_EQ(a_json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(a_json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(a_json(std::uint8_t{255}), "255");
    EXPECT_EQ(a_json(true), "true");
    EXPECT_EQ(a_json(nullptr), "null");
    EXPECT_EQ(a_json(std::optional<std::string>{}), "null");
    EXPECT_EQ(a_json(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
    EXPECT_EQ(a_json(std::vector<int>{}), "[]");
    // Counts of unbounded lists saturate instead of wrapping into a small number.
    EXPECT_EQ(a_json(ContadorU32{4294967295u}), "4294967295");
    // Here 2^32 and the 64-bit maximum both come out as 4294967295.
    EXPECT_EQ(a_json(ContadorU32{4294967296u}), "4294967295");
    EXPECT_EQ(a_json(ContadorU32{std::numeric_limits<std::uint64_t>::max()}), "4294967295");
    EXPECT_EQ(a_json(ContadorU32{7}), "7");
}

TEST(EscritorJson, ObjetoAMano) {
    std::string s;
    ObjetoJson o(s);
    // campo returns the object so calls chain, keys are escaped like values and commas go between
    // fields; cerrar ends the object, and with no field before it the result is "{}".
    o.campo("a\"b", 1).campo("texto", "x\ny").campo("nulo", nullptr).campo("real", 3.0);
    o.cerrar();
    EXPECT_EQ(s, R"({"a\"b":1,"texto":"x\ny","nulo":null,"real":3.0})");
    std::string vacio;
    ObjetoJson(vacio).cerrar();
    EXPECT_EQ(vacio, "{}");
    // Keys come out in ascending order even though b was given first.
    EXPECT_EQ(a_json(MapaTextos{{"b", "2"}, {"a", "1"}}), R"({"a":"1","b":"2"})");
}

}  // namespace
}  // namespace quendra
