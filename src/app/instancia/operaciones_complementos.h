#pragma once
// The shell operations that stand on the application's own modules: the application information
// and paths with this application's folders, the current deep links, the window-state persistence
// and the updater (which installs through the same steps as the application's own update).

#include <string>
#include <vector>

#include "acciones/aplicacion.h"
#include "contexto/contexto.h"
#include "shell/shell.h"

namespace quendra {

// `argumentos`: this process's command line, whose links of our scheme are the current deep links.
// `direccion_actualizaciones`: the manifest address the page's updater checks (the build's endpoint).
void registrar_operaciones_app(shell::Shell& shell, Aplicacion& app, std::vector<std::string> argumentos,
                               std::string direccion_actualizaciones);

// The build's update endpoint, or an empty text when the build names none.
std::string direccion_actualizaciones(const Contexto& contexto);

}  // namespace quendra
