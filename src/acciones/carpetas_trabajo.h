#pragma once
// The folders under the per-user temporary base in which extractions and zone readings keep their
// copies, one folder per process named by its mark: the sweep at start knows them by these names.

#include <string_view>

namespace quendra {

inline constexpr std::string_view kCarpetaContenido = "quendra-contenido";
inline constexpr std::string_view kCarpetaLectura = "quendra-lectura";

}  // namespace quendra
