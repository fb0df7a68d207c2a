/*
 * Asks for the folder under the mouse pointer, accepts it only when it exists as a directory, and
 * records it with the given instant so that a later download into it can be accepted.
 */
#include "acciones/arrastrar/destino.h"

#include "acciones/ultimo_destino.h"
#include "plataforma/puntero.h"

namespace quendra {

std::expected<std::optional<std::string>, std::string> destino_bajo_cursor() {
    return destino_bajo_cursor(carpeta_bajo_puntero, std::chrono::steady_clock::now());
}

std::optional<std::string> destino_bajo_cursor(const std::function<std::optional<std::filesystem::path>()>& bajo_puntero,
                                               std::chrono::steady_clock::time_point ahora) {
    const auto carpeta = bajo_puntero();
    if (!carpeta) return std::nullopt;
    std::error_code ec;
    // A failing check fills `ec` and reads as "not a folder", so the remembered folder stays as it
    // was.
    if (!std::filesystem::is_directory(*carpeta, ec)) return std::nullopt;
    std::string texto = carpeta->string();
    ultimo_destino().recordar(texto, ahora);
    return texto;
}

}  // namespace quendra
