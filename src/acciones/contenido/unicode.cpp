/*
 * Converts UTF-8 text to ICU's UTF-16 string, applies the root locale's full case mapping, and
 * converts the result back to UTF-8.
 */
#include "acciones/contenido/unicode.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quendra {

namespace {

std::string convertir(std::string_view texto, bool a_mayusculas) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(texto.data(), static_cast<int32_t>(texto.size())));
    if (a_mayusculas) {
        // Full mapping can change the length, so "ß" becomes "SS"; the root locale applies no
        // language-specific rules.
        u.toUpper(icu::Locale::getRoot());
    } else {
        u.toLower(icu::Locale::getRoot());
    }
    std::string r;
    u.toUTF8String(r);
    return r;
}

}  // namespace

std::string mayusculas(std::string_view texto) { return convertir(texto, true); }
std::string minusculas(std::string_view texto) { return convertir(texto, false); }

}  // namespace quendra
