/*
 * Drives the floating chat window by handing the fixed parameters kChat to the shared
 * floating-window helpers for opening, closing, pinning and reporting its state. Its geometry is
 * saved only when the application holds a floating-window set.
 */
#include "acciones/chat_ventana/chat_ventana.h"

#include <string>
#include <utility>

namespace quendra {

const ParametrosFlotante kChat{
    .etiqueta = "chat",
    .pagina = "chat-ventana.html",
    .titulo = "Chat",
    .ancho = 440,
    .alto = 680,
    .ancho_minimo = 320,
    .alto_minimo = 360,
    .fichero = "chat_ventana.json",
    .script = "",
    .evento_cerrada = "chat-ventana-cerrada",
    .prefijo_log = "chat en ventana",
    .anotar_creada = false,
};

namespace {

// Saves the geometry first, then tells the window "main" (payload "null") through kChat's closing
// event that the user closed the chat.
void cerrada_por_usuario(Aplicacion& app) {
    if (const auto v = app.ventanas_flotantes()) guardar_geometria_flotante(app, kChat, *v);
    app.emitir(kChat.evento_cerrada, "null", std::string("main"));
}

}  // namespace

void chat_ventana_abrir(Aplicacion& app, FinVentana fin) {
    abrir_flotante_en_principal(app, kChat, cerrada_por_usuario, std::move(fin));
}

void chat_ventana_cerrar(Aplicacion& app, FinVentana fin) { cerrar_flotante_en_principal(app, kChat, std::move(fin)); }

std::expected<void, std::string> chat_ventana_pin(Aplicacion& app, bool encima) {
    // Hands the floating-window set as a raw pointer, which may be null when there is none.
    return fijar_pin_flotante(app, kChat, app.ventanas_flotantes().get(), encima);
}

std::expected<EstadoVentanaFlotante, std::string> chat_ventana_estado(Aplicacion& app) {
    return estado_ventana_flotante(app, kChat, app.ventanas_flotantes().get());
}

void guardar_geometria_chat(const Aplicacion& app) {
    if (const auto v = app.ventanas_flotantes()) guardar_geometria_flotante(app, kChat, *v);
}

}  // namespace quendra
