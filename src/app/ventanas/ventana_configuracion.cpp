/*
 * Builds the configuration window and picks the first window at start, falling back from the main
 * window to the configuration one when the stored server fails. A save later reaches
 * abrir_principal_tras_configurar through the steps from pasos_ventana_configuracion, which reuses
 * or creates "main" and then closes "configuracion". The destruction listener set up at creation
 * passes terminar_al_cerrar_configuracion whether "main" exists, and that decides whether the
 * application ends.
 */
#include "app/ventanas/ventana_configuracion.h"


#include "app/ventanas/ventana_principal.h"
#include "shell/ventana.h"
#include "util/arranque_log.h"

namespace quendra {
namespace {

constexpr const char* kConfiguracion = "configuracion";
constexpr const char* kPrincipal = "main";

}  // namespace

std::expected<void, std::string> crear_ventana_configuracion(shell::Shell& shell, Aplicacion& app,
                                                             TerminarAplicacion terminar) {
    shell::OpcionesVentana o;
    o.etiqueta = kConfiguracion;
    o.url = "configuracion.html";
    o.titulo = "Quendra Dazo - Configuración";
    o.ancho = 380;
    o.alto = 400;
    o.redimensionable = false;
    o.foco = true;
    o.centrada = true;
    if (auto r = shell.crear_ventana(o); !r) return r;
    // Defaulted only after the window is built, so a creation failure returns before any listener
    // is registered; the lambda keeps its own copy.
    if (!terminar) terminar = [&shell](int codigo) { shell.salir(codigo); };
    shell.escuchar_ventana(kConfiguracion, [&shell, &app, terminar](shell::EventoVentana& e) {
        if (e.tipo != shell::TipoEventoVentana::destruida) return;
        // Checked when the window is destroyed, not when it was created, so a main window opened
        // by a save in the meantime counts.
        if (terminar_al_cerrar_configuracion(app, shell.ventana(kPrincipal) != nullptr)) terminar(0);
    });
    return {};
}

std::expected<void, std::string> crear_ventana_inicial(shell::Shell& shell, Aplicacion& app,
                                                       TerminarAplicacion terminar) {
    if (const auto servidor = leer_servidor(app)) {
        if (crear_ventana_principal(shell, app, *servidor)) return {};
        // The address may hold a password: it stays out of the log.
        escribir_log("setup: ventana principal imposible en el servidor guardado; se abre la configuracion");
    }
    // Reached with no stored server or one the main window refused; this window's own error
    // becomes the caller's result.
    return crear_ventana_configuracion(shell, app, std::move(terminar));
}

void abrir_principal_tras_configurar(shell::Shell& shell, Aplicacion& app, const std::string& url) {
    escribir_log("guardar_configuracion: en hilo principal, abriendo ventana principal");
    // An existing main window is reused, navigated, shown and focused rather than built again.
    if (shell.ventana(kPrincipal)) {
        shell.navegar(kPrincipal, url);
        shell.mostrar(kPrincipal);
        shell.enfocar(kPrincipal);
    } else {
        const auto creada = crear_ventana_principal(shell, app, url);
        escribir_log(std::string("guardar_configuracion: ventana principal creada (") + (creada ? "ok" : "ERROR") +
                     ")");
    }
    // Closed last, so a main window that was just navigated or created is already there when the
    // destruction listener checks for it.
    if (shell.ventana(kConfiguracion)) shell.cerrar(kConfiguracion);
}

PasosVentanaConfiguracion pasos_ventana_configuracion(shell::Shell& shell, Aplicacion& app) {
    PasosVentanaConfiguracion p;
    p.abrir_principal_tras_configurar = [&shell, &app](const std::string& url) {
        abrir_principal_tras_configurar(shell, app, url);
    };
    // QUrl parsing is reentrant: the save asks from the task pool.
    p.ventana_admite = [](const std::string& url) { return shell::direccion_de_ventana(url).isValid(); };
    return p;
}

}  // namespace quendra
