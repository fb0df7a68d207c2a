#pragma once
// The launcher, under the name every desktop entry and earlier version names, and the application
// it starts from its own folder. Names only: whoever needs them includes this without linking the
// hand-over's library.

namespace quendra {

inline constexpr const char* kNombreLanzador = "quendra-link";
inline constexpr const char* kNombreAplicacion = "quendra-dazo";

}  // namespace quendra
