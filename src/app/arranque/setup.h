#pragma once
// The routine that runs once on the main thread when the application is ready, before its event
// loop handles anything else. Each step it reaches is written to the start-up log.

#include <expected>
#include <filesystem>
#include <string>

#include "acciones/aplicacion.h"
#include "app/ventanas/ventana_actualizar.h"
#include "app/ventanas/ventana_configuracion.h"
#include "contexto/contexto.h"
#include "shell/shell.h"

namespace quendra {

// This run's session folder, into which opened documents are written: its path only (setup fixes
// it and creates nothing). Empty when the per-user temporary base could not be had.
struct CarpetaSesion {
    std::filesystem::path ruta;
};

class Runtime;

// `terminar` ends the application (the configuration window's exit rule); the event loop's own exit
// by default. The beacon and the update watcher run on `runtime` until it stops; without one there
// is neither.
std::expected<void, std::string> setup(shell::Shell& shell, Aplicacion& app, const Contexto& contexto,
                                       TerminarAplicacion terminar = {}, Runtime* runtime = nullptr,
                                       const AjustesActualizacion& actualizacion = {});

}  // namespace quendra
