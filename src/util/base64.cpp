/*
 * Decodes base64 strictly by packing six bits per character and emitting a byte whenever eight
 * have gathered. At most two trailing "=" are set aside; any other "=" fails as a character
 * outside the alphabet.
 */
#include "util/base64.h"

#include <cstdint>

namespace quendra {

std::optional<std::string> decodificar_base64(std::string_view texto) {
    auto valor = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Empty input passes this check and yields an empty string.
    if (texto.size() % 4 != 0) return std::nullopt;
    std::size_t relleno = 0;
    while (relleno < 2 && relleno < texto.size() && texto[texto.size() - 1 - relleno] == '=') ++relleno;
    std::string r;
    std::uint32_t acumulado = 0;
    int bits = 0;
    for (char c : texto.substr(0, texto.size() - relleno)) {
        const int v = valor(c);
        if (v < 0) return std::nullopt;
        acumulado = (acumulado << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // Four characters give 24 bits, which is three bytes. Two characters before "==" give 12
        // bits: one byte, with the last 4 bits never emitted.
        if (bits >= 8) {
            bits -= 8;
            r.push_back(static_cast<char>((acumulado >> bits) & 0xFF));
        }
    }
    return r;
}

}  // namespace quendra
