/*
 * Turns a shell into the table of floating-window operations the preview code calls by label, and
 * installs page scripts on those windows. Each lambda looks the window up when it is called, so a
 * label whose window is gone makes the lambdas that look it up themselves answer nullopt or an
 * error. The script installer registers code at document creation so it also reaches the first
 * load.
 */
#include "app/ventanas/ventanas_flotantes.h"

#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWindow>

#include <memory>

#include "shell/geometria.h"
#include "shell/ventana.h"

namespace quendra {

namespace {

// Copies the shell's monitor fields one to one into the shape the preview mechanisms use.
MonitorFisico fisico(const shell::Monitor& m) { return {m.x, m.y, m.ancho, m.alto, m.escala, m.principal}; }

}  // namespace

void instalar_script_marco_principal(shell::VentanaWeb& ventana, const std::string& nombre, const std::string& codigo) {
    QWebEngineScript s;
    s.setName(QString::fromStdString(nombre));
    s.setSourceCode(QString::fromStdString(codigo));
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // MainWorld shares the page's own JavaScript world rather than an isolated one, so whatever
    // the script defines is seen by the page's scripts.
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    ventana.pagina()->scripts().insert(s);
}

VentanasFlotantes ventanas_flotantes_de(shell::Shell& shell) {
    // The lambdas capture this raw pointer, so the table can be copied freely, but the shell must
    // outlive every copy.
    shell::Shell* s = &shell;
    auto ventana = [s](std::string_view etiqueta) { return s->ventana(etiqueta); };
    VentanasFlotantes o;
    o.crear = [s](const CreacionFlotante& c) -> std::expected<void, std::string> {
        shell::OpcionesVentana w;
        w.etiqueta = c.etiqueta;
        w.url = c.url;
        w.titulo = c.titulo;
        w.ancho = c.ancho;
        w.alto = c.alto;
        // Built hidden: only the table's mostrar shows it, once the caller has placed it.
        w.visible = false;
        w.siempre_encima = c.encima;
        // A failure of crear_ventana is handed back as is, since both use the same expected type.
        if (auto r = s->crear_ventana(w); !r) return r;
        shell::VentanaWeb* v = s->ventana(c.etiqueta);
        // Creation reported success, yet the label may still find no window; that case becomes an
        // error naming the label.
        if (!v) return std::unexpected("la ventana " + c.etiqueta + " no se pudo construir");
        v->setMinimumSize(c.ancho_minimo, c.alto_minimo);
        // Drops over the page reach the page's own drag-and-drop events: the view hands them on and
        // nothing of ours takes them first.
        if (!c.script.empty()) instalar_script_marco_principal(*v, "quendra-flotante", c.script);
        return {};
    };
    o.existe = [ventana](std::string_view e) { return ventana(e) != nullptr; };
    o.mostrar = [s](std::string_view e) { s->mostrar(e); };
    o.desminimizar = [ventana](std::string_view e) {
        // Clears only the minimized bit, so a window minimized while maximized comes back
        // maximized.
        if (auto* v = ventana(e); v && v->isMinimized()) v->setWindowState(v->windowState() & ~Qt::WindowMinimized);
    };
    o.enfocar = [s](std::string_view e) { s->enfocar(e); };
    o.maximizar = [s](std::string_view e) { s->maximizar(e); };
    o.destruir = [s](std::string_view e) { s->destruir(e); };
    o.visible = [ventana](std::string_view e) -> std::optional<bool> {
        auto* v = ventana(e);
        // nullopt tells "no such window" apart from a plain false.
        return v ? std::optional<bool>(v->isVisible()) : std::nullopt;
    };
    o.minimizada = [ventana](std::string_view e) -> std::optional<bool> {
        auto* v = ventana(e);
        return v ? std::optional<bool>(v->isMinimized()) : std::nullopt;
    };
    o.maximizada = [ventana](std::string_view e) -> std::optional<bool> {
        auto* v = ventana(e);
        return v ? std::optional<bool>(v->isMaximized()) : std::nullopt;
    };
    o.posicion = [s](std::string_view e) { return s->posicion_exterior(e); };
    o.tamano = [s](std::string_view e) { return s->tamano_interior(e); };
    o.monitor_actual = [ventana](std::string_view e) -> std::optional<MonitorFisico> {
        auto* v = ventana(e);
        // A window may have no screen yet; that also answers nullopt.
        if (!v || !v->screen()) return std::nullopt;
        return fisico(shell::monitor_de(*v->screen(), false));
    };
    o.monitores = [s] {
        std::vector<MonitorFisico> r;
        for (const auto& m : s->monitores()) r.push_back(fisico(m));
        return r;
    };
    o.redimensionar = [s](std::string_view e, int ancho, int alto) { s->redimensionar(e, ancho, alto); };
    o.mover = [s](std::string_view e, int x, int y) { s->mover(e, x, y); };
    o.fijar_encima = [ventana](std::string_view e, bool encima) -> std::expected<void, std::string> {
        auto* v = ventana(e);
        if (!v) return std::unexpected("no existe la ventana " + std::string(e));
        // Changed on the native window in place: setWindowFlags would hide and re-create it.
        Qt::WindowFlags banderas = v->windowFlags();
        banderas.setFlag(Qt::WindowStaysOnTopHint, encima);
        v->overrideWindowFlags(banderas);
        // A window without a native handle yet keeps the flags recorded above for when one is
        // made.
        if (QWindow* nativa = v->windowHandle()) nativa->setFlags(banderas);
        return {};
    };
    o.al_cerrar = [s](std::string_view e, std::function<void()> al_cerrar) {
        // One listener per window: it goes with the window, so a window made again under the same
        // label is not heard twice.
        auto id = std::make_shared<shell::IdOyente>(0);
        *id = s->escuchar_ventana(std::string(e), [s, id, al_cerrar = std::move(al_cerrar)](shell::EventoVentana& ev) {
            if (ev.tipo == shell::TipoEventoVentana::cierre_solicitado) {
                // Only a requested close reaches al_cerrar; destruction without a request does
                // not.
                al_cerrar();
            } else if (ev.tipo == shell::TipoEventoVentana::destruida) {
                s->dejar_de_escuchar_ventana(*id);
            }
        });
    };
    return o;
}

}  // namespace quendra
