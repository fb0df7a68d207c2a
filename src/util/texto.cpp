/*
 * Decodes UTF-8 one code point at a time with leer_punto_codigo, which narrows the second byte's
 * range by lead byte and stops at the first bad byte. The repair, UTF-16 conversion, validation
 * and trimming all walk text through it, advancing by the length it returns. anadir_utf8 encodes
 * in the other direction, and the case functions touch only ASCII letters.
 */
#include "util/texto.h"

#include <cstring>

namespace quendra {

PuntoCodigo leer_punto_codigo(std::string_view t, std::size_t pos) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
    const unsigned char c0 = b(pos);
    if (c0 < 0x80) return {c0, 1, true};
    std::size_t n;
    char32_t cp;
    unsigned char min2 = 0x80, max2 = 0xBF;  // allowed range of the second byte
    // Leads C0 and C1 could only encode overlong ASCII, and F5 and above lie past U+10FFFF, so
    // those leads and stray continuation bytes 80–BF fall to the one-byte U+FFFD case.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        n = 2;
        cp = c0 & 0x1F;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        n = 3;
        cp = c0 & 0x0F;
        if (c0 == 0xE0) min2 = 0xA0;  // overlong
        if (c0 == 0xED) max2 = 0x9F;  // surrogates
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        n = 4;
        cp = c0 & 0x07;
        if (c0 == 0xF0) min2 = 0x90;  // overlong
        if (c0 == 0xF4) max2 = 0x8F;  // beyond U+10FFFF
    } else {
        return {U'\uFFFD', 1, false};
    }
    for (std::size_t i = 1; i < n; ++i) {
        // A truncated or broken sequence reports only the bytes read so far, so the next call
        // starts at the offending byte: for E2 28 the length is 1 and 28 is then read as '('.
        if (pos + i >= t.size()) return {U'\uFFFD', i, false};
        const unsigned char ci = b(pos + i);
        const unsigned char lo = i == 1 ? min2 : 0x80;
        const unsigned char hi = i == 1 ? max2 : 0xBF;
        if (ci < lo || ci > hi) return {U'\uFFFD', i, false};
        // For E2 82 AC: 0x02, then 0x02<<6 | 0x02 = 0x82, then 0x82<<6 | 0x2C = 0x20AC.
        cp = (cp << 6) | (ci & 0x3F);
    }
    return {cp, n, true};
}

void anadir_utf8(std::string& d, char32_t cp) {
    if (cp < 0x80) {
        d.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        d.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        d.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        d.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        d.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        d.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        d.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        d.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        d.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        d.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf8_reparado(std::string_view bytes) {
    std::string r;
    r.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto p = leer_punto_codigo(bytes, i);
        if (p.valido) {
            // Valid sequences are copied byte for byte rather than re-encoded.
            r.append(bytes.substr(i, p.longitud));
        } else {
            anadir_utf8(r, U'\uFFFD');
        }
        i += p.longitud;
    }
    return r;
}

std::u16string utf16_de_utf8(std::string_view texto) {
    std::u16string r;
    r.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size();) {
        const PuntoCodigo p = leer_punto_codigo(texto, i);
        i += p.longitud;
        // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, giving D83D and
        // DE00.
        if (p.valor >= 0x10000) {
            r.push_back(static_cast<char16_t>(0xD800 + ((p.valor - 0x10000) >> 10)));
            r.push_back(static_cast<char16_t>(0xDC00 + ((p.valor - 0x10000) & 0x3FF)));
        } else {
            r.push_back(static_cast<char16_t>(p.valor));
        }
    }
    return r;
}

bool es_utf8_valido(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII eight bytes at a time: documents of hundreds of megabytes are mostly ASCII.
        while (i + 8 <= bytes.size()) {
            std::uint64_t ocho;
            std::memcpy(&ocho, bytes.data() + i, 8);
            // Any byte with its high bit set stops the fast loop, and the byte-wise path below
            // decodes it.
            if ((ocho & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto p = leer_punto_codigo(bytes, i);
        if (!p.valido) return false;
        i += p.longitud;
    }
    return true;
}

bool es_espacio_blanco(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // Covers U+2000 to U+200A, the run of spaces the switch does not list one by one.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string recortar_espacios(std::string_view t) {
    std::size_t inicio = 0;
    std::size_t fin = t.size();
    // Leading: walk forward.
    while (inicio < fin) {
        const auto p = leer_punto_codigo(t, inicio);
        if (!p.valido || !es_espacio_blanco(p.valor)) break;
        inicio += p.longitud;
    }
    // Trailing: step back over continuation bytes to each code point's start.
    while (fin > inicio) {
        std::size_t s = fin - 1;
        while (s > inicio && (static_cast<unsigned char>(t[s]) & 0xC0) == 0x80) --s;
        const auto p = leer_punto_codigo(t, s);
        // A start whose sequence does not end exactly at fin, such as a lead followed by extra
        // continuation bytes, stops the trimming rather than cutting inside it.
        if (!p.valido || s + p.longitud != fin || !es_espacio_blanco(p.valor)) break;
        fin = s;
    }
    return std::string(t.substr(inicio, fin - inicio));
}

std::string minusculas_ascii(std::string_view t) {
    std::string r(t);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

std::string mayusculas_ascii(std::string_view t) {
    std::string r(t);
    for (char& c : r) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return r;
}

}  // namespace quendra
