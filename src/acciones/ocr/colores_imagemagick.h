#pragma once
// What convert takes for a colour. A value it does not take for one is read as an image file, and the
// file's extension picks a delegate program: a colour is judged by its syntax alone.

#include <span>
#include <string_view>

namespace quendra {

// A colour name of convert's own list (letters and digits, starting with a letter, any case), "#"
// and 3, 4, 6, 8, 12 or 16 hex digits, or rgb(), rgba(), gray(), hsl(), hsla(), cmyk(), cmyka() with
// only digits, ".", "%", "," and blanks inside.
bool es_color_imagemagick(std::string_view valor);

// Whether `nombre` is on convert's list of colour names, any case.
bool es_nombre_de_color(std::string_view nombre);

// That list, lower case and sorted.
std::span<const std::string_view> nombres_de_color();

}  // namespace quendra
