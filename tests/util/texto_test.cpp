/*
 * Checks the UTF-8 helpers: repair of malformed bytes, a validity test that agrees with that
 * repair, conversion to UTF-16, and trimming of Unicode blanks.
 */
#include <gtest/gtest.h>

#include "util/texto.h"

namespace quendra {
namespace {

TEST(Utf8, ReparaSecuenciasMalFormadas) {
    struct Caso {
        std::string entrada;
        std::string esperado;
    };
    // A truncated sequence yields one U+FFFD for its whole maximal subpart, while overlong,
    // surrogate and above-U+10FFFF forms yield one per byte.
    const Caso casos[] = {
        {"hola ñ €", "hola ñ €"},
        {"\xff", "\uFFFD"},
        {"a\xc3", "a\uFFFD"},                      // cut at the end
        {"\xe2\x82x", "\uFFFDx"},                  // maximal subpart: one replacement
        {"\xc0\xaf", "\uFFFD\uFFFD"},              // overlong
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},    // surrogate
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xf0\x9f\x98\x80", "\U0001F600"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(utf8_reparado(c.entrada), c.esperado) << c.entrada;
        // Valid exactly when repair changes nothing, so one table checks both functions.
        EXPECT_EQ(es_utf8_valido(c.entrada), c.entrada == c.esperado) << c.entrada;
    }
}

TEST(Utf8, AUnidadesUtf16) {
    EXPECT_EQ(utf16_de_utf8("hola ñ €"), u"hola ñ €");
    EXPECT_EQ(utf16_de_utf8("\xf0\x9f\x98\x80!"), u"\U0001F600!");  // a surrogate pair
    // Broken input gets the same replacement before conversion.
    EXPECT_EQ(utf16_de_utf8("a\xe2\x82x"), u"a\uFFFDx");
}

TEST(Utf8, RecortaEspaciosUnicode) {
    // No-break and em spaces count as blanks at both ends, while the inner space stays.
    EXPECT_EQ(recortar_espacios(" \t\u00a0x y\u2003\n"), "x y");
    EXPECT_EQ(recortar_espacios("\u3000"), "");
    EXPECT_EQ(recortar_espacios("é"), "é");
    EXPECT_EQ(recortar_espacios(""), "");
}

}  // namespace
}  // namespace quendra
