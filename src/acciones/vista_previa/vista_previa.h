#pragma once
// The preview window "vista-previa" on the server's page "vista-ventana.html": the page in the main
// window opens it, hands it what to show, pins it, asks about it and closes it; the preview follows
// the main window (it closes with it and comes back when the main window gets the focus). Qt-free:
// windows through the handle's VentanasFlotantes.

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "acciones/aplicacion.h"
#include "acciones/vista_previa/flotante.h"
#include "registros/json.h"
#include "registros/resultados.h"

namespace quendra {

extern const ParametrosFlotante kVistaPrevia;

// The preview's managed state, for the whole run: two fields, each behind its own lock, never held
// together nor across a window operation.
struct EstadoVistaPrevia {
    // The last payload given to the preview; outlives the window.
    void fijar_carga(ValorJson carga);
    std::optional<ValorJson> carga() const;
    // Whether the page has the preview open: set when it opens it (even if creation fails), cleared by
    // every close.
    void fijar_reaparecer(bool valor);
    bool reaparecer() const;

private:
    mutable std::mutex mutex_carga_;
    std::optional<ValorJson> ultima_carga_;
    mutable std::mutex mutex_reaparecer_;
    bool reaparecer_ = false;
};

// The commands. `abrir` and `cerrar` run as tasks: their window work goes to the main thread and
// `fin` is answered there once it is done. The others run on the main thread.
void vista_previa_abrir(Aplicacion& app, EstadoVistaPrevia& estado, FinVentana fin);
void vista_previa_cerrar(Aplicacion& app, EstadoVistaPrevia& estado, FinVentana fin);
std::expected<void, std::string> vista_previa_mostrar(Aplicacion& app, EstadoVistaPrevia& estado, ValorJson carga);
std::expected<ValorJson, std::string> vista_previa_ultimo(EstadoVistaPrevia& estado);
std::expected<void, std::string> vista_previa_pin(Aplicacion& app, bool encima);
std::expected<EstadoVentanaFlotante, std::string> vista_previa_estado(Aplicacion& app);

// For the rest of the shell, on the main thread (or a thread the window operations may be used from).
// Closes the preview for good and tells the main window ("vista-previa-cerrada"), window or not.
void cerrar_vista_previa(Aplicacion& app);
// The main window got the focus: a preview the page left open and that is hidden is shown again.
void reaparecer_vista_previa(Aplicacion& app);
void guardar_geometria_vista_previa(const Aplicacion& app);

}  // namespace quendra
