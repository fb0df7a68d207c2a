#pragma once
// What an earlier run, killed at any step, left under temporary names of its own: an update's
// unpacking, swap and download folders, the atomic writer's files beside each file it writes, a tool
// package's unpacking, a save into Downloads, a reading call's, an extraction's and a signing's working folder, and the
// private temporary base of a run that found the usual one taken. At start-up each goes, but only once the process that
// made it has ended (so nothing of a living run is touched), never through a link, and never the
// version "actual" names.

#include <filesystem>
#include <optional>
#include <vector>

#include "acciones/aplicacion.h"

namespace quendra {

struct RestosAlArrancar {
    std::filesystem::path versiones;
    std::optional<std::filesystem::path> base_temporal;
    std::vector<std::filesystem::path> ficheros_atomicos;  // each file the atomic writer writes
    std::optional<std::filesystem::path> herramientas;
    std::optional<std::filesystem::path> descargas;
};

// Where this program leaves them for the running user.
RestosAlArrancar restos_del_programa(const Aplicacion& app, const std::filesystem::path& carpeta_aplicacion);

void limpiar_restos_al_arrancar(const RestosAlArrancar& restos);

}  // namespace quendra
