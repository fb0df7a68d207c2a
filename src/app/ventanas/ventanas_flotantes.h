#pragma once
// The floating windows' operations (chat, preview) on the shell: what the Qt-free mechanisms of
// acciones/vista_previa need of real windows.

#include "acciones/vista_previa/flotante.h"
#include "shell/shell.h"

namespace quendra {

// Runs `codigo` in the main frame (not in inner frames) of every page the window loads, before the
// page's own scripts. Put in place right after the window is built: its first load has only been asked
// for, so its first document gets it too.
void instalar_script_marco_principal(shell::VentanaWeb& ventana, const std::string& nombre, const std::string& codigo);

// Operations by label on `shell`, which must outlive them. Main thread only.
VentanasFlotantes ventanas_flotantes_de(shell::Shell& shell);

}  // namespace quendra
