// Windows and web views as pages see them: read-only queries, monitors, the cursor, the toggle of
// maximisation a double click on a drag region asks for, and the developer tools. Everything that
// changes a window is refused by admission before it gets here, so there is no handler for it.

#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWebEngineView>

#include "shell/geometria.h"
#include "shell/operaciones.h"
#include "shell/shell.h"
#include "shell/ventana.h"

namespace quendra::shell {
namespace {

using nlohmann::json;

// The window named by "etiqueta", or the calling page's own.
std::expected<VentanaWeb*, std::string> ventana_de(const ContextoOperacion& c, const json& a) {
    // When the label argument cannot be resolved, its error is passed on as it is. When it
    // resolves but no window carries that label, the lookup fails with a message that names the
    // label.
    auto etiqueta = arg_etiqueta(c, a);
    if (!etiqueta) return std::unexpected(etiqueta.error());
    VentanaWeb* v = c.shell->ventana(*etiqueta);
    if (!v) return std::unexpected("no hay ninguna ventana con la etiqueta " + *etiqueta);
    return v;
}

// Points go out as objects with named members, e.g. QPoint(10, 20) becomes {"x":10,"y":20}.
json par(QPoint p) { return json{{"x", p.x()}, {"y", p.y()}}; }
// Sizes likewise: QSize(800, 600) becomes {"ancho":800,"alto":600}.
json tamano(QSize s) { return json{{"ancho", s.width()}, {"alto", s.height()}}; }

json monitor_json(const QScreen* s) {
    // A missing screen gives JSON null rather than an error, so the monitor-at-point query answers
    // null when no screen contains the point.
    if (!s) return nullptr;
    // Whether this is the primary screen is decided by comparing pointers and handed to
    // monitor_de, whose principal member is then copied out below.
    const Monitor m = monitor_de(*s, s == QGuiApplication::primaryScreen());
    return json{{"nombre", m.nombre},
                {"posicion", {{"x", m.x}, {"y", m.y}}},
                {"tamano", {{"ancho", m.ancho}, {"alto", m.alto}}},
                {"escala", m.escala},
                {"principal", m.principal}};
}

// A query of one window's state.
using Consulta = json (*)(VentanaWeb&);

// Whether the frame offers a button: with no customisation every button of the platform is there.
bool con_boton(const VentanaWeb& v, Qt::WindowType boton) {
    // A frameless window reports no buttons at all. Otherwise, without CustomizeWindowHint every
    // button counts as present, and with it the specific hint must be set; e.g.
    // CustomizeWindowHint|WindowCloseButtonHint gives true for close and false for minimise.
    const Qt::WindowFlags f = v.windowFlags();
    if (f.testFlag(Qt::FramelessWindowHint)) return false;
    return !f.testFlag(Qt::CustomizeWindowHint) || f.testFlag(boton);
}

// Equal minimum and maximum sizes mean a fixed size; es_redimensionable, es_maximizable and the
// maximise toggle all rest on this test.
bool redimensionable(const VentanaWeb& v) { return v.minimumSize() != v.maximumSize(); }

// Each entry becomes an operation named "ventana:" plus its key. The lambdas capture nothing,
// which is what lets them convert to the plain function pointer type Consulta.
const std::pair<const char*, Consulta> kConsultas[] = {
    {"factor_escala", [](VentanaWeb& v) -> json { return v.devicePixelRatioF(); }},
    {"posicion_interior", [](VentanaWeb& v) -> json { return par(a_fisico(v.mapToGlobal(QPoint(0, 0)), v.screen())); }},
    {"posicion_exterior", [](VentanaWeb& v) -> json { return par(a_fisico(v.frameGeometry().topLeft(), v.screen())); }},
    {"tamano_interior", [](VentanaWeb& v) -> json { return tamano(tamano_fisico(v.size(), v.screen())); }},
    {"tamano_exterior",
     [](VentanaWeb& v) -> json { return tamano(tamano_fisico(v.frameGeometry().size(), v.screen())); }},
    {"es_pantalla_completa", [](VentanaWeb& v) -> json { return v.isFullScreen(); }},
    {"es_minimizada", [](VentanaWeb& v) -> json { return v.isMinimized(); }},
    {"es_maximizada", [](VentanaWeb& v) -> json { return v.isMaximized(); }},
    {"tiene_foco", [](VentanaWeb& v) -> json { return v.isActiveWindow(); }},
    {"es_decorada", [](VentanaWeb& v) -> json { return !v.windowFlags().testFlag(Qt::FramelessWindowHint); }},
    {"es_redimensionable", [](VentanaWeb& v) -> json { return redimensionable(v); }},
    {"es_maximizable",
     [](VentanaWeb& v) -> json { return redimensionable(v) && con_boton(v, Qt::WindowMaximizeButtonHint); }},
    {"es_minimizable", [](VentanaWeb& v) -> json { return con_boton(v, Qt::WindowMinimizeButtonHint); }},
    {"es_cerrable", [](VentanaWeb& v) -> json { return con_boton(v, Qt::WindowCloseButtonHint); }},
    {"es_visible", [](VentanaWeb& v) -> json { return v.isVisible(); }},
    {"es_activa", [](VentanaWeb& v) -> json { return v.isEnabled(); }},
    {"siempre_encima", [](VentanaWeb& v) -> json { return v.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }},
    {"titulo", [](VentanaWeb& v) -> json { return v.windowTitle().toStdString(); }},
    // The palette follows the desktop's scheme: a dark window background means a dark theme.
    {"tema",
     [](VentanaWeb& v) -> json { return v.palette().color(QPalette::Window).lightness() < 128 ? "oscuro" : "claro"; }},
    {"monitor_actual", [](VentanaWeb& v) -> json { return monitor_json(v.screen()); }},
    // No other desktop's activity or scene hosts a window here.
    {"nombre_actividad", [](VentanaWeb&) -> json { return nullptr; }},
    {"nombre_escena", [](VentanaWeb&) -> json { return nullptr; }},
};

void registrar_consulta(RegistroOperaciones& registro, std::string clave, Consulta consulta) {
    // The function pointer is captured by value into both lambdas; con receives the lookup result
    // together with the query to apply to the window it holds.
    registro.registrar_inmediata(std::move(clave), [consulta](const ContextoOperacion& c, const json& a) {
        return con(ventana_de(c, a), [consulta](VentanaWeb* v) { return consulta(*v); });
    });
}

}  // namespace

void registrar_ventanas(RegistroOperaciones& registro) {
    for (const auto& [nombre, consulta] : kConsultas)
        registrar_consulta(registro, std::string("ventana:") + nombre, consulta);

    // Lists the labels the shell reports, as a JSON array of strings.
    registro.registrar_inmediata("ventana:ventanas", [](const ContextoOperacion& c, const json&) -> ResultadoOperacion {
        return json(c.shell->etiquetas());
    });
    registro.registrar_inmediata("ventana:monitor_principal",
                                 [](const ContextoOperacion&, const json&) -> ResultadoOperacion {
                                     return monitor_json(QGuiApplication::primaryScreen());
                                 });
    registro.registrar_inmediata("ventana:monitores", [](const ContextoOperacion&, const json&) -> ResultadoOperacion {
        // Starting from an explicit empty array makes the answer [] when there are no screens; a
        // default json would stay null.
        json r = json::array();
        for (const QScreen* s : QGuiApplication::screens()) r.push_back(monitor_json(s));
        return r;
    });
    registro.registrar_inmediata("ventana:monitor_en_punto",
                                 [](const ContextoOperacion&, const json& a) -> ResultadoOperacion {
                                     // Both coordinates must parse before anything else, and the
                                     // first failure is returned.
                                     auto x = arg_coordenada(a, "x");
                                     if (!x) return std::unexpected(x.error());
                                     auto y = arg_coordenada(a, "y");
                                     if (!y) return std::unexpected(y.error());
                                     // The point goes through a_logico before
                                     // QGuiApplication::screenAt, which works in Qt's logical
                                     // coordinates.
                                     const QPoint logico = a_logico(QPoint(*x, *y));
                                     return monitor_json(QGuiApplication::screenAt(logico));
                                 });
    registro.registrar_inmediata("ventana:posicion_cursor",
                                 [](const ContextoOperacion&, const json&) -> ResultadoOperacion {
                                     // QCursor::pos is a logical global position; the screen under
                                     // it is passed to a_fisico along with the point.
                                     const QPoint p = QCursor::pos();
                                     return par(a_fisico(p, QGuiApplication::screenAt(p)));
                                 });
    // What the desktop does for a double click on a title bar, for pages that draw their own.
    registro.registrar_inmediata("ventana:alternar_maximizado_arrastre",
                                 [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
                                     auto v = ventana_de(c, a);
                                     if (!v) return std::unexpected(v.error());
                                     // A fixed-size window is left as it is, and the call still
                                     // succeeds with null, as a desktop does when it ignores the
                                     // double click.
                                     if (!redimensionable(**v)) return nullptr;
                                     // A maximised window returns to its normal geometry, and any
                                     // other state is maximised; both branches answer null.
                                     if ((*v)->isMaximized()) {
                                         (*v)->showNormal();
                                     } else {
                                         (*v)->showMaximized();
                                     }
                                     return nullptr;
                                 });
}

void registrar_vistas_web(RegistroOperaciones& registro) {
    // One web view fills each window and carries its label.
    registro.registrar_inmediata("vista:vistas", [](const ContextoOperacion& c, const json&) -> ResultadoOperacion {
        json r = json::array();
        // Each entry uses the label for both the view and its window, e.g. label "principal" gives
        // {"etiqueta":"principal","ventana":"principal"}.
        for (const std::string& e : c.shell->etiquetas()) r.push_back({{"etiqueta", e}, {"ventana", e}});
        return r;
    });
    registro.registrar_inmediata("vista:posicion", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        // Within its window, in physical pixels.
        return con(ventana_de(c, a), [](VentanaWeb* v) {
            // The view's offset within its window is packed into a QSize only so that
            // tamano_fisico can convert it, then unpacked back into x and y.
            const QSize d = tamano_fisico(QSize(v->vista()->x(), v->vista()->y()), v->screen());
            return par(QPoint(d.width(), d.height()));
        });
    });
    registro.registrar_inmediata("vista:tamano", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        // The window's screen is used for the conversion because the view sits inside that window.
        return con(ventana_de(c, a),
                   [](VentanaWeb* v) { return tamano(tamano_fisico(v->vista()->size(), v->screen())); });
    });
    // Opens the engine's inspector in a window of its own, or closes it; answers whether it is open.
    registro.registrar_inmediata("vista:alternar_herramientas",
                                 [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
                                     auto v = ventana_de(c, a);
                                     if (!v) return std::unexpected(v.error());
                                     QWebEnginePage* pagina = (*v)->pagina();
                                     // An attached inspector page means the tools are open. The
                                     // page is detached first, then the view hosting the
                                     // inspector, if there is one, is deleted on a later event
                                     // loop pass; the answer false reports them closed.
                                     if (QWebEnginePage* herramientas = pagina->devToolsPage()) {
                                         pagina->setDevToolsPage(nullptr);
                                         if (auto* vista = QWebEngineView::forPage(herramientas)) vista->deleteLater();
                                         return false;
                                     }
                                     // The inspector gets its own top-level view on the shell's
                                     // profile. It has no parent widget, so its lifetime rests on
                                     // the two deletion paths set up next.
                                     auto* vista = new QWebEngineView(c.shell->perfil());
                                     // Closing the inspector's window by hand deletes its view.
                                     vista->setAttribute(Qt::WA_DeleteOnClose);
                                     // The inspector window takes the inspected window's title at
                                     // the time of opening; later title changes are not followed.
                                     vista->setWindowTitle((*v)->windowTitle());
                                     // Destroying the inspected window also deletes the inspector
                                     // view, so no orphaned inspector remains after the page it
                                     // served is gone.
                                     QObject::connect(*v, &QObject::destroyed, vista, &QObject::deleteLater);
                                     // Attaching the new view's page to the inspected page is what
                                     // makes the engine render the inspector into it.
                                     pagina->setDevToolsPage(vista->page());
                                     // 900 by 600 is the initial size, set before the window is
                                     // shown.
                                     vista->resize(900, 600);
                                     vista->show();
                                     // True tells the page the tools are now open, the counterpart
                                     // of the false returned when closing.
                                     return true;
                                 });
}

}  // namespace quendra::shell
