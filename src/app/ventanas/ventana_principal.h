#pragma once
// The main window "main" on the configured server: created hidden, restored (window state, then the
// monitor memory), shown; closing it only hides it. "monitor.json" remembers the monitor that held it.

#include <expected>
#include <string>

#include "acciones/aplicacion.h"
#include "shell/shell.h"

namespace quendra {

// Suppresses the web engine's context menu except on text inputs, text areas and editable elements;
// runs in every page of the main window before the page's own scripts.
extern const char* const kScriptMenuContextual;

// Creates "main" on `servidor` (the address as stored; no path is cut or added). The error is the
// address's parse failure or the window layer's refusal of it (nothing logged, nothing created), or
// the shell's build error.
std::expected<shell::VentanaWeb*, std::string> crear_ventana_principal(shell::Shell& shell, Aplicacion& app,
                                                                        const std::string& servidor);

// Writes "monitor.json" from the live main window; never fails.
void guardar_monitor(shell::Shell& shell, const Aplicacion& app);

// Before an exit or a restart: the tracked windows' state (everything but visibility), "monitor.json"
// and the floating windows' geometry (preview, chat) when they exist.
void guardar_estado_ventanas(shell::Shell& shell, const Aplicacion& app);

}  // namespace quendra
