#pragma once
// The Debian programs that read the same older formats, run on a fixture; their text is compared
// with ours by coincidencia_palabras.

#include <optional>
#include <string>
#include <vector>

#include "soporte/palabras.h"

namespace quendra::pruebas {

// The standard output of `programa argumentos...`, or none when it is missing or fails.
std::optional<std::string> salida_de_par(const std::string& programa, const std::vector<std::string>& argumentos);

}  // namespace quendra::pruebas
