/*
 * Shows short notices in one small, hidden, always-on-top window at the bottom right of the main
 * monitor. crear_ventana_aviso must create that window first. mostrar_aviso then carries each
 * notice to the main thread, where it sends the text to the page, sizes, places and shows the
 * window, and schedules its hiding through the Avisos' programar. A generation counter in Avisos
 * ensures that only the newest notice's timer hides the window.
 */
#include "app/ventanas/avisos.h"

#include <QTimer>
#include <QWebEngineView>

#include <utility>

#include <nlohmann/json.hpp>

#include "app/ventanas/colocacion.h"

namespace quendra {

std::shared_ptr<Avisos> crear_avisos(shell::Shell& shell, ProgramarEspera programar) {
    if (!programar) {
        // With a Qt single-shot timer in the shell's context, a pending hide is dropped if the
        // shell is destroyed first.
        programar = [&shell](std::chrono::milliseconds espera, std::function<void()> tarea) {
            QTimer::singleShot(espera, &shell, std::move(tarea));
        };
    }
    return std::shared_ptr<Avisos>(new Avisos{shell, std::move(programar), {}});
}

shell::OpcionesVentana opciones_ventana_pequena(std::string etiqueta, std::string url, std::string titulo, int ancho,
                                                int alto) {
    shell::OpcionesVentana o;
    o.etiqueta = std::move(etiqueta);
    o.url = std::move(url);
    o.titulo = std::move(titulo);
    o.ancho = ancho;
    o.alto = alto;
    // The window is created hidden, unfocused, fixed in size, without decorations and off the
    // taskbar; callers show it themselves.
    o.visible = false;
    o.redimensionable = false;
    o.decoraciones = false;
    o.siempre_encima = true;
    o.sin_barra_tareas = true;
    o.foco = false;
    return o;
}

std::expected<void, std::string> crear_ventana_aviso(shell::Shell& shell) {
    const auto o = opciones_ventana_pequena(std::string(kVentanaAviso), "aviso.html", "Quendra Dazo", 340, 62);
    if (auto r = shell.crear_ventana(o); !r) return r;
    // On success, the window is looked up under the same label it was created with.
    shell::VentanaWeb* v = shell.ventana(kVentanaAviso);
    // Shown many times, focused never: neither the window nor its web view takes the focus.
    v->setAttribute(Qt::WA_ShowWithoutActivating);
    v->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    v->setFocusPolicy(Qt::NoFocus);
    v->vista()->setFocusPolicy(Qt::NoFocus);
    return {};
}

void colocar_abajo_derecha(shell::Shell& shell, std::string_view etiqueta, bool enfocar) {
    const auto monitor = shell.monitor_principal();
    // Without a known monitor or window size, the window keeps its position and is not focused
    // either.
    if (!monitor) return;
    const auto tamano = shell.tamano_exterior(etiqueta);
    if (!tamano) return;
    const MonitorFisico m{monitor->x, monitor->y, monitor->ancho, monitor->alto, monitor->escala};
    const auto [x, y] = posicion_abajo_derecha(m, tamano->first, tamano->second);
    shell.mover(etiqueta, x, y);
    if (enfocar) shell.enfocar(etiqueta);
}

void mostrar_aviso(const std::shared_ptr<Avisos>& avisos, std::string titulo, std::string texto, std::string ext) {
    auto paso = [avisos, titulo = std::move(titulo), texto = std::move(texto), ext = std::move(ext)] {
        shell::Shell& shell = avisos->shell;
        // If the notice window no longer exists, the notice is silently dropped.
        if (!shell.ventana(kVentanaAviso)) return;
        const nlohmann::json carga{{"titulo", titulo}, {"texto", texto}, {"ext", ext}};
        shell.emitir("aviso-texto", carga.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                     std::string(kVentanaAviso));
        // The size is restored before placing, so the bottom-right position is computed from 340
        // by 62.
        shell.redimensionar(kVentanaAviso, 340, 62);
        colocar_abajo_derecha(shell, kVentanaAviso, false);
        shell.mostrar(kVentanaAviso);
        // For example, two quick notices get generations 1 and 2. The first timer sees 2, not 1,
        // and leaves the window up; the second timer hides it.
        const std::uint64_t g = ++avisos->generacion;
        avisos->programar(kEsperaAviso, [avisos, g] {
            if (avisos->generacion.load() != g) return;  // a newer notice owns the window now
            avisos->shell.ocultar(kVentanaAviso);
        });
    };
    // Because the whole step runs on the main thread, notices may be requested from any thread.
    avisos->shell.en_hilo_principal(std::move(paso));
}

}  // namespace quendra
