#pragma once
// The one answer of a call refused because too many calls already wait for their turn (lookups,
// extractions, readings): the page can tell it apart and try again later.

#include <string_view>

namespace quendra {

inline constexpr std::string_view kOcupadoEnEspera = "Ocupado: demasiadas llamadas en espera";

}  // namespace quendra
