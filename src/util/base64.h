#pragma once
// Standard base64 (RFC 4648, with its padding), read strictly: keys and signatures arrive in it.

#include <optional>
#include <string>
#include <string_view>

namespace quendra {

// The bytes; none for a length that is not a multiple of 4, a character outside the alphabet
// (blanks and line breaks included) or padding anywhere but at the end.
std::optional<std::string> decodificar_base64(std::string_view texto);

}  // namespace quendra
