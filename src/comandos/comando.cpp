/*
 * Gives every unbuilt command the same answer text, and tells whether a command takes any argument
 * from the page's JSON payload.
 */
#include "comandos/comando.h"

#include <algorithm>

namespace quendra {

std::string texto_no_disponible(std::string_view nombre) {
    return std::string(nombre) + ": todavia no disponible en esta version";
}

bool Comando::lee_carga() const {
    // An empty argument list answers false.
    return std::any_of(argumentos.begin(), argumentos.end(),
                       [](const DescripcionArgumento& a) { return a.clase == ClaseArgumento::json; });
}

}  // namespace quendra
