#pragma once
// The chat window "chat" on the server's page "chat-ventana.html": a floating window like the
// preview (same file, placement, saving and pin rules) with its own values, and without the
// preview's context-menu script, state, reappearance or closing with the main window. Qt-free.

#include <expected>

#include "acciones/aplicacion.h"
#include "acciones/vista_previa/flotante.h"
#include "acciones/vista_previa/vista_previa.h"
#include "registros/resultados.h"

namespace quendra {

extern const ParametrosFlotante kChat;

// `abrir` and `cerrar` run as tasks and answer `fin` on the main thread once their window work is
// done; `pin` and `estado` run on the main thread.
void chat_ventana_abrir(Aplicacion& app, FinVentana fin);
void chat_ventana_cerrar(Aplicacion& app, FinVentana fin);
std::expected<void, std::string> chat_ventana_pin(Aplicacion& app, bool encima);
std::expected<EstadoVentanaFlotante, std::string> chat_ventana_estado(Aplicacion& app);

// Before an exit or a restart (guardar_estado_ventanas).
void guardar_geometria_chat(const Aplicacion& app);

}  // namespace quendra
