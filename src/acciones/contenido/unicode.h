#pragma once
// Full Unicode case mapping (not ASCII only) of valid UTF-8 text, through ICU's root locale.

#include <string>
#include <string_view>

namespace quendra {

std::string mayusculas(std::string_view texto);
std::string minusculas(std::string_view texto);

}  // namespace quendra
