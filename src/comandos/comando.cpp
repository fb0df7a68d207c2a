#include "comandos/comando.h"

namespace quendra {

std::string texto_no_disponible(std::string_view nombre) {
    return std::string(nombre) + ": todavia no disponible en esta version";
}

}  // namespace quendra
