// Form-data decoding of query strings, shared by the application's links and the beacon.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "contexto/consulta.h"

namespace quendra {
namespace {

TEST(Consulta, DecodesFormDataAndLeavesBrokenEscapesAsTheyAre) {
    struct Caso {
        std::string entrada;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {"a+b%20c", "a b c"},
        {"%2B%2b", "++"},
        {"https%3A%2F%2Fdocs.ejemplo.org%2Fcore", "https://docs.ejemplo.org/core"},
        // An escape cut short or not hexadecimal stays literal.
        {"100%", "100%"},
        {"x%4", "x%4"},
        {"%G1%1", "%G1%1"},
        // Decoded bytes that are not UTF-8 are replaced.
        {"%FFa", "\xEF\xBF\xBD" "a"},
        {"%C3%A1", "\xC3\xA1"},
    };
    for (const auto& c : casos) EXPECT_EQ(decodificar_formulario(c.entrada), c.esperado) << c.entrada;

    EXPECT_EQ(pares_de_consulta("o=1&&x&o=2&=v&a%3Db=c%26d"),
              (std::map<std::string, std::string>{{"", "v"}, {"a=b", "c&d"}, {"o", "2"}, {"x", ""}}));
}

}  // namespace
}  // namespace quendra
