/*
 * Applies the floating-window operations to the preview with its parameters and keeps the
 * preview's run-wide state: the last payload and the reaparecer flag saying whether the page wants
 * the preview open. Opening sets the flag; closes by the page, the user or the shell clear it;
 * reaparecer_vista_previa reads it when the main window gets the focus. Payloads are stored
 * whether or not a window exists, so the preview page can fetch the latest one.
 */
#include "acciones/vista_previa/vista_previa.h"

#include <memory>
#include <utility>

#include "registros/escritor.h"

namespace quendra {

// The script suppresses the page's context menu; evento_cerrada is what the main window receives
// when the preview closes.
const ParametrosFlotante kVistaPrevia{
    .etiqueta = "vista-previa",
    .pagina = "vista-ventana.html",
    .titulo = "Vista previa",
    .ancho = 760,
    .alto = 960,
    .ancho_minimo = 320,
    .alto_minimo = 240,
    .fichero = "vista_previa.json",
    .script = "document.addEventListener('contextmenu', function (e) { e.preventDefault(); }, false);",
    .evento_cerrada = "vista-previa-cerrada",
    .prefijo_log = "vista previa",
    .anotar_creada = true,
};

namespace {

// Runs from the user's-close handler while the window still exists, so its geometry can be saved;
// clearing reaparecer keeps a later focus of the main window from bringing it back.
void cerrada_por_usuario(Aplicacion& app) {
    if (const auto v = app.ventanas_flotantes()) guardar_geometria_flotante(app, kVistaPrevia, *v);
    if (EstadoVistaPrevia* e = app.estado_vista_previa()) e->fijar_reaparecer(false);
    // The event carries the JSON null and goes only to the main window.
    app.emitir(kVistaPrevia.evento_cerrada, "null", std::string("main"));
}

}  // namespace

void EstadoVistaPrevia::fijar_carga(ValorJson carga) {
    std::lock_guard l(mutex_carga_);
    ultima_carga_ = std::move(carga);
}

std::optional<ValorJson> EstadoVistaPrevia::carga() const {
    std::lock_guard l(mutex_carga_);
    return ultima_carga_;
}

void EstadoVistaPrevia::fijar_reaparecer(bool valor) {
    std::lock_guard l(mutex_reaparecer_);
    reaparecer_ = valor;
}

bool EstadoVistaPrevia::reaparecer() const {
    std::lock_guard l(mutex_reaparecer_);
    return reaparecer_;
}

void vista_previa_abrir(Aplicacion& app, EstadoVistaPrevia& estado, FinVentana fin) {
    // Set before the window exists: a failed creation still leaves the page's intent recorded.
    estado.fijar_reaparecer(true);
    abrir_flotante_en_principal(app, kVistaPrevia, cerrada_por_usuario, std::move(fin));
}

void vista_previa_cerrar(Aplicacion& app, EstadoVistaPrevia& estado, FinVentana fin) {
    // Cleared before the window work is queued, so a focus in between does not show the window
    // again.
    estado.fijar_reaparecer(false);
    cerrar_flotante_en_principal(app, kVistaPrevia, std::move(fin));
}

std::expected<void, std::string> vista_previa_mostrar(Aplicacion& app, EstadoVistaPrevia& estado, ValorJson carga) {
    // Serialised before the payload is moved into the state; stored even with no preview open, so
    // a preview opened later can ask for it.
    std::string texto = a_json(carga);
    estado.fijar_carga(std::move(carga));
    const auto v = app.ventanas_flotantes();
    if (v && v->existe(kVistaPrevia.etiqueta)) {
        app.emitir("vista-previa-doc", std::move(texto), std::string(kVistaPrevia.etiqueta));
    }
    return {};
}

std::expected<ValorJson, std::string> vista_previa_ultimo(EstadoVistaPrevia& estado) {
    auto carga = estado.carga();
    // Never an error: with no payload yet, an empty ValorJson.
    return carga ? std::move(*carga) : ValorJson{};
}

std::expected<void, std::string> vista_previa_pin(Aplicacion& app, bool encima) {
    return fijar_pin_flotante(app, kVistaPrevia, app.ventanas_flotantes().get(), encima);
}

std::expected<EstadoVentanaFlotante, std::string> vista_previa_estado(Aplicacion& app) {
    return estado_ventana_flotante(app, kVistaPrevia, app.ventanas_flotantes().get());
}

void cerrar_vista_previa(Aplicacion& app) {
    // Cleared first; cerrar_ventana_flotante destroys the window without the user's-close handler,
    // so the event is emitted here, window or not.
    if (EstadoVistaPrevia* e = app.estado_vista_previa()) e->fijar_reaparecer(false);
    if (const auto v = app.ventanas_flotantes()) cerrar_ventana_flotante(app, kVistaPrevia, *v);
    app.emitir(kVistaPrevia.evento_cerrada, "null", std::string("main"));
}

void reaparecer_vista_previa(Aplicacion& app) {
    EstadoVistaPrevia* e = app.estado_vista_previa();
    if (e == nullptr || !e->reaparecer()) return;
    const auto v = app.ventanas_flotantes();
    if (!v || !v->existe(kVistaPrevia.etiqueta)) return;
    const auto visible = v->visible(kVistaPrevia.etiqueta);
    // An unknown visibility also leaves the window as it is.
    if (!visible || *visible) return;
    // Shown without a focus request: the main window keeps the focus it just got.
    v->mostrar(kVistaPrevia.etiqueta);
}

void guardar_geometria_vista_previa(const Aplicacion& app) {
    if (const auto v = app.ventanas_flotantes()) guardar_geometria_flotante(app, kVistaPrevia, *v);
}

}  // namespace quendra
