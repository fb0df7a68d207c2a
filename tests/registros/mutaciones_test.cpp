// Stand-in for the fuzzer in every build: many deterministic mutations of valid and broken texts go
// through the same property checks as the libFuzzer target (run it under the sanitizer build).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fuzz_comprobar.h"

namespace quendra {
namespace {

// Each seed must pass the property check unchanged, as the first loop of the test asserts.
// Together they span object and array record shapes, integer extremes, escapes, duplicate keys,
// nesting and raw multibyte text. The list is built once and also serves as the splice source in
// mutar.
const std::vector<std::string>& semillas() {
    static const std::vector<std::string> s = {
        R"({"id":"r","clave":"k","nombre":"n","servidor":"s","token":"t","zonas_texto":[["a","b",1,true]],)"
        R"("zonas_ocr":[{"id":"z","area":"1","pagina":2,"psm":6}],"config":[300,"spa"]})",
        R"(["k","n","s","t","I",-3,{"dpi":4294967295,"extender_area":false}])",
        R"({"cadena":"c","tabla":"T","clave":"K","condicion":"a\u00e9\ud83d\ude00","quitar":true})",
        R"([["a","b",18446744073709551615,-9223372036854775808],{"c":"x","r":"y","t":0,"m":1}])",
        "[0,1,2,255,256,-0,1.5e300,1E-400]",
        "{\"a\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\",\"a\":null,\"b\":{\"c\":[true,false,null]}}",
        "\xEF\xBB\xBF{}",
        " [ [ [ [ ] ] ] ] \n\t",
        "\"\xc3\xb1\xe2\x82\xac\xf0\x9f\x98\x80\"",
    };
    return s;
}

// Fragments inserted whole, aimed at points where JSON is easy to break: lone surrogate escapes, a
// number one past the u64 maximum, runs of eight brackets, stray quotes and backslashes.
const char* const kPiezas[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "\\ud800", "\\udc00",
                               "null", "true", "-", "0", "1e", ".", "18446744073709551616", "\xff",
                               "\xc3", "\n", " ", "\"k\":", "[[[[[[[[", "]]]]]]]]", "\x00"};

// Applies one to four random edits to the seed, which is passed by value so the caller's copy is
// untouched. Every choice comes from gen, so the same generator state replays the same inputs.
std::string mutar(std::string s, std::mt19937_64& gen) {
    // Returns 0 when n is 0, which keeps the modulo off a zero divisor when the string is empty.
    auto al_azar = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(gen() % n); };
    const int pasos = 1 + static_cast<int>(gen() % 4);
    for (int p = 0; p < pasos; ++p) {
        // pos can equal size(), meaning the end. insert accepts that position, and erase or substr
        // there act on nothing.
        const std::size_t pos = al_azar(s.size() + 1);
        switch (gen() % 6) {
            case 0:  // flip one byte
                // XOR with a single bit; for example, setting bit 7 turns an ASCII byte into a
                // non-ASCII one.
                if (!s.empty()) s[al_azar(s.size())] ^= static_cast<char>(1u << (gen() % 8));
                break;
            case 1:  // insert a JSON piece
                s.insert(pos, kPiezas[al_azar(std::size(kPiezas))]);
                break;
            case 2:  // delete a range
                // erase clamps the count to what is left after pos, so deleting 1 to 8 bytes near
                // the end never throws.
                s.erase(pos, al_azar(8) + 1);
                break;
            case 3: {  // duplicate a range
                const std::size_t n = al_azar(16) + 1;
                // The copy made by substr is taken before insert runs, so up to 16 bytes are
                // doubled in place without reading a range that is being changed.
                s.insert(pos, s.substr(pos, n));
                break;
            }
            case 4: {  // splice with another seed
                const std::string& otra = semillas()[al_azar(semillas().size())];
                // Keeps the head up to pos and appends the tail of another seed, which often joins
                // object and array shapes in the middle of a token.
                s = s.substr(0, pos) + otra.substr(al_azar(otra.size() + 1));
                break;
            }
            default:  // random byte
                s.insert(s.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<char>(gen() & 0xFF));
                break;
        }
    }
    return s;
}

TEST(MutacionesJson, PropiedadesSeMantienen) {
    // A fixed seed makes all 30000 inputs the same on every run, so a failure can be reproduced.
    std::mt19937_64 gen(20240601);
    for (const auto& s : semillas()) {
        EXPECT_EQ(pruebas::comprobar_entrada_json(s), std::nullopt) << s;
    }
    for (int i = 0; i < 30000; ++i) {
        const std::string entrada = mutar(semillas()[i % semillas().size()], gen);
        const auto fallo = pruebas::comprobar_entrada_json(entrada);
        // ASSERT stops at the first input that breaks a property and prints it, instead of piling
        // up thousands of reports.
        ASSERT_EQ(fallo, std::nullopt) << "entrada: " << entrada;
    }
}

}  // namespace
}  // namespace quendra
