#pragma once
// The configuration window "configuracion" on the local page "configuracion.html", and the window
// steps of a configuration save: the main window on the new server, then this window closed.

#include <expected>
#include <functional>
#include <string>

#include "acciones/aplicacion.h"
#include "acciones/configuracion/configuracion.h"
#include "shell/shell.h"

namespace quendra {

// Ends the application with this exit code (the event loop's own exit by default).
using TerminarAplicacion = std::function<void(int codigo)>;

// Creates the window and watches it: once it is destroyed while no main window exists and still no
// server is configured (a first start left without saving), the application ends with code 0.
std::expected<void, std::string> crear_ventana_configuracion(shell::Shell& shell, Aplicacion& app,
                                                             TerminarAplicacion terminar = {});

// The first window at start: "main" on the configured server, or the configuration window when no
// server is configured or the main window cannot be made on it (a stored address it refuses), so
// that no stored configuration keeps the application from starting.
std::expected<void, std::string> crear_ventana_inicial(shell::Shell& shell, Aplicacion& app,
                                                       TerminarAplicacion terminar = {});

// On the main thread after a save: points "main" at `url` (shown and focused) or creates it, then
// closes "configuracion". Each failure is ignored.
void abrir_principal_tras_configurar(shell::Shell& shell, Aplicacion& app, const std::string& url);

// The window steps a save needs, for the configuration command. `marcar_autoinicio` stays empty
// until the tray's check item exists.
PasosVentanaConfiguracion pasos_ventana_configuracion(shell::Shell& shell, Aplicacion& app);

}  // namespace quendra
