#pragma once
// UTF-8 at the level of code points: lossy decoding of outside bytes, and the few Unicode properties
// the file-name cleaners need.

#include <cstdint>
#include <string>
#include <string_view>

namespace quendra {

// The code point starting at `pos` and the number of bytes it takes; an ill-formed sequence gives
// U+FFFD and the length of its maximal subpart (the usual rule for lossy decoding), at least 1.
struct PuntoCodigo {
    char32_t valor;
    std::size_t longitud;
    bool valido;
};
PuntoCodigo leer_punto_codigo(std::string_view texto, std::size_t pos);

// Appends the UTF-8 form of `cp` to `destino`.
void anadir_utf8(std::string& destino, char32_t cp);

// The UTF-16 code units of UTF-8 text, each ill-formed subsequence as U+FFFD.
std::u16string utf16_de_utf8(std::string_view texto);

// The bytes as text: valid UTF-8 unchanged, each ill-formed subsequence replaced by U+FFFD.
std::string utf8_reparado(std::string_view bytes);
bool es_utf8_valido(std::string_view bytes);

// Unicode White_Space.
bool es_espacio_blanco(char32_t cp);

// Removes Unicode white space at both ends (of valid UTF-8 text).
std::string recortar_espacios(std::string_view texto);

// ASCII letters in lower or upper case; every other byte as it is.
std::string minusculas_ascii(std::string_view texto);
std::string mayusculas_ascii(std::string_view texto);

}  // namespace quendra
