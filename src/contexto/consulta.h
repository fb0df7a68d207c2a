#pragma once
// Query strings read as form data (application/x-www-form-urlencoded): the application's own links
// and the beacon's requests both carry their values this way.

#include <map>
#include <string>
#include <string_view>

namespace quendra {

// One form-data component: "+" is a blank, %XX decoded, invalid UTF-8 replaced.
std::string decodificar_formulario(std::string_view v);

// Query pairs decoded as form data; a repeated key keeps its last value, an empty pair is skipped.
std::map<std::string, std::string> pares_de_consulta(std::string_view consulta);

}  // namespace quendra
