#include "app/ventanas/ventana_principal.h"

#include "acciones/chat_ventana/chat_ventana.h"
#include "acciones/vista_previa/vista_previa.h"
#include "app/ventanas/estado_ventanas.h"
#include "app/ventanas/monitor.h"
#include "app/ventanas/persistencia_ventanas.h"
#include "app/ventanas/ventanas_flotantes.h"
#include "contexto/direccion.h"
#include "plataforma/ficheros.h"
#include "shell/geometria.h"
#include "shell/ventana.h"
#include "util/arranque_log.h"

namespace quendra {

const char* const kScriptMenuContextual =
    "document.addEventListener('contextmenu', function (e) { var t = e.target; if (t && t.closest && "
    "t.closest('input, textarea, [contenteditable=\"true\"]')) { return; } e.preventDefault(); }, false);";

namespace {

constexpr const char* kPrincipal = "main";

// A main window maximised on a monitor reopens maximised on that same monitor (found by its corner).
void restaurar_monitor(shell::Shell& shell, const Aplicacion& app) {
    const auto ruta = ruta_monitor(app);
    if (!ruta) return;
    const auto texto = leer_fichero_pequeno(*ruta);
    if (!texto) return;
    const auto esquina = esquina_a_restaurar(*texto);
    if (!esquina) return;
    std::vector<std::pair<int, int>> esquinas;
    for (const auto& m : shell.monitores()) esquinas.emplace_back(m.x, m.y);
    if (!monitor_en_esquina(esquinas, esquina->first, esquina->second)) return;
    shell::VentanaWeb* v = shell.ventana(kPrincipal);
    if (!v) return;
    v->setWindowState(v->windowState() & ~Qt::WindowMaximized);
    shell.mover(kPrincipal, static_cast<int>(esquina->first + 80), static_cast<int>(esquina->second + 80));
    shell.maximizar(kPrincipal);
}

void al_evento_principal(shell::Shell& shell, Aplicacion& app, shell::EventoVentana& e) {
    if (e.tipo == shell::TipoEventoVentana::enfocada) {
        reaparecer_vista_previa(app);
        return;
    }
    if (e.tipo != shell::TipoEventoVentana::cierre_solicitado) return;
    // The application lives on in the tray: closing only hides the main window.
    e.impedir = true;
    guardar_monitor(shell, app);
    // The preview goes with the main window; the chat stays.
    cerrar_vista_previa(app);
    shell.ocultar(kPrincipal);
}

}  // namespace

std::expected<shell::VentanaWeb*, std::string> crear_ventana_principal(shell::Shell& shell, Aplicacion& app,
                                                                        const std::string& servidor) {
    if (auto d = analizar_direccion(servidor); !d) return std::unexpected(d.error());
    // Refused here, before anything is logged or built, like an address that does not parse.
    if (!shell::direccion_de_ventana(servidor).isValid()) {
        return std::unexpected(std::string("la ventana principal no admite la direccion del servidor"));
    }
    escribir_log("main: construyendo ventana");
    shell::OpcionesVentana o;
    o.etiqueta = kPrincipal;
    o.url = servidor;
    o.titulo = "Quendra Dazo";
    o.ancho = 1280;
    o.alto = 800;
    o.visible = false;
    if (auto r = shell.crear_ventana(o); !r) return std::unexpected(r.error());
    shell::VentanaWeb* v = shell.ventana(kPrincipal);
    if (!v) return std::unexpected(std::string("la ventana principal no se pudo construir"));
    // Before the first page's document exists: the load has only been asked for.
    instalar_script_marco_principal(*v, "quendra-menu-contextual", kScriptMenuContextual);
    escribir_log("main: ventana construida");
    // Password saving and form autofill: this web engine offers no switch for them; nothing to do.
    escribir_log("main: restore_state");
    restaurar_estado_ventana(shell, kPrincipal, bandera_estado::sin_visible);
    escribir_log("main: estado restaurado, restaurando monitor");
    restaurar_monitor(shell, app);
    shell.mostrar(kPrincipal);
    escribir_log("main: mostrada");
    shell.escuchar_ventana(kPrincipal, [&shell, &app](shell::EventoVentana& e) { al_evento_principal(shell, app, e); });
    return v;
}

void guardar_monitor(shell::Shell& shell, const Aplicacion& app) {
    shell::VentanaWeb* v = shell.ventana(kPrincipal);
    if (!v || !v->screen()) return;
    const shell::Monitor m = shell::monitor_de(*v->screen(), false);
    const auto ruta = ruta_monitor(app);
    if (!ruta) return;
    std::error_code ec;
    std::filesystem::create_directories(ruta->parent_path(), ec);
    (void)escribir_fichero_atomico(*ruta, escribir_monitor({v->isMaximized(), m.x, m.y}));
}

void guardar_estado_ventanas(shell::Shell& shell, const Aplicacion& app) {
    guardar_estados_ventanas(shell, bandera_estado::sin_visible);
    guardar_monitor(shell, app);
    guardar_geometria_vista_previa(app);
    guardar_geometria_chat(app);
}

}  // namespace quendra
