#pragma once
// Status codes as the user reads them: "404 Not Found", and "<unknown status code>" for a code
// that has no standard reason phrase.

#include <string>
#include <string_view>

namespace quendra::red {

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view frase_estandar(int codigo);

// The code in decimal, a blank and its standard phrase: "503 Service Unavailable".
std::string texto_estado(int codigo);

}  // namespace quendra::red
