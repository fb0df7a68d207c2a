/*
 * Compiles glob patterns for window labels into a list of elements over Unicode code points and
 * matches whole labels against them. Both the pattern and the label go through puntos_codigo
 * first, so "?" and set members count code points, not bytes. Matching is a memoised search over
 * pairs of element index and label position, with a fresh table for each call.
 */
#include "contexto/patron_ventana.h"

#include <optional>

namespace quendra {
namespace {

// Labels are UTF-8; a pattern's "?" stands for one code point, not one byte. Invalid sequences
// count byte by byte, so they can still match themselves.
std::vector<char32_t> puntos_codigo(std::string_view s) {
    std::vector<char32_t> r;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte sets the length. Example: "é" is C3 A9, a 2-byte lead, giving (0x03 << 6)
        // | 0x29 = 0xE9. A continuation byte or a byte from 0xF8 up as lead, a truncated sequence,
        // or a bad continuation takes the invalid path, which consumes one byte.
        int largo = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        bool valido = largo > 0 && i + static_cast<std::size_t>(largo) <= s.size();
        char32_t cp = largo == 1 ? b : largo == 2 ? (b & 0x1F) : largo == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; valido && k < largo; ++k) {
            auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) valido = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valido) {
            // Kept apart from real code points so that a stray byte never equals a character.
            r.push_back(0x110000 + b);
            ++i;
            continue;
        }
        r.push_back(cp);
        i += static_cast<std::size_t>(largo);
    }
    return r;
}

// True when c lies in any range, inverted for a "[!...]" set.
bool en_conjunto(const PatronVentana::Elemento& e, char32_t c) {
    bool dentro = false;
    for (auto [desde, hasta] : e.rangos) {
        if (c >= desde && c <= hasta) dentro = true;
    }
    return dentro != e.negado;
}

// Whether the elements from i on match the code points from j on. Each result is cached at i *
// (s.size() + 1) + j, so each pair is solved once even with many "*". A "*" either matches nothing
// and moves to the next element, or consumes one code point and stays on itself.
bool coincide_desde(const std::vector<PatronVentana::Elemento>& el, std::size_t i, const std::vector<char32_t>& s,
                    std::size_t j, std::vector<std::optional<bool>>& memo) {
    std::size_t clave = i * (s.size() + 1) + j;
    if (memo[clave]) return *memo[clave];
    bool r = false;
    if (i == el.size()) {
        r = j == s.size();
    } else {
        const auto& e = el[i];
        switch (e.tipo) {
            case PatronVentana::Elemento::Tipo::cualquiera:
                r = coincide_desde(el, i + 1, s, j, memo) || (j < s.size() && coincide_desde(el, i, s, j + 1, memo));
                break;
            case PatronVentana::Elemento::Tipo::uno:
                r = j < s.size() && coincide_desde(el, i + 1, s, j + 1, memo);
                break;
            case PatronVentana::Elemento::Tipo::caracter:
                r = j < s.size() && s[j] == e.caracter && coincide_desde(el, i + 1, s, j + 1, memo);
                break;
            case PatronVentana::Elemento::Tipo::conjunto:
                r = j < s.size() && en_conjunto(e, s[j]) && coincide_desde(el, i + 1, s, j + 1, memo);
                break;
        }
    }
    memo[clave] = r;
    return r;
}

}  // namespace

std::expected<PatronVentana, std::string> compilar_patron_ventana(std::string_view texto) {
    PatronVentana p;
    p.texto = std::string(texto);
    auto cps = puntos_codigo(texto);
    using Tipo = PatronVentana::Elemento::Tipo;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        PatronVentana::Elemento e;
        if (cps[i] == U'*') {
            e.tipo = Tipo::cualquiera;
        } else if (cps[i] == U'?') {
            e.tipo = Tipo::uno;
        } else if (cps[i] == U'[') {
            e.tipo = Tipo::conjunto;
            std::size_t j = i + 1;
            if (j < cps.size() && cps[j] == U'!') {
                e.negado = true;
                ++j;
            }
            // A "]" right after the opening (or after "!") belongs to the set.
            bool primero = true;
            // A member followed by "-" and a character other than "]" is a range. So "[a-]" holds
            // "a" and "-", and "[]a]" holds "]" and "a".
            for (; j < cps.size() && (primero || cps[j] != U']'); ++j) {
                primero = false;
                if (j + 2 < cps.size() && cps[j + 1] == U'-' && cps[j + 2] != U']') {
                    if (cps[j + 2] < cps[j]) {
                        return std::unexpected("patron de ventana no valido \"" + p.texto + "\": rango invertido");
                    }
                    e.rangos.emplace_back(cps[j], cps[j + 2]);
                    j += 2;
                } else {
                    e.rangos.emplace_back(cps[j], cps[j]);
                }
            }
            // The pattern ended before a closing "]". On success, i moves to the "]" so the loop
            // resumes after the set.
            if (j >= cps.size()) {
                return std::unexpected("patron de ventana no valido \"" + p.texto + "\": falta \"]\"");
            }
            i = j;
        } else {
            // Any other code point, "\" included, stands for itself; there is no escape.
            e.caracter = cps[i];
        }
        p.elementos.push_back(std::move(e));
    }
    return p;
}

bool coincide(const PatronVentana& patron, std::string_view etiqueta) {
    auto s = puntos_codigo(etiqueta);
    // One cell per pair of element position and label position, both counting the end position.
    std::vector<std::optional<bool>> memo((patron.elementos.size() + 1) * (s.size() + 1));
    return coincide_desde(patron.elementos, 0, s, 0, memo);
}

}  // namespace quendra
