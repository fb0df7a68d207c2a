// The shell's own operations called by real pages: windows read but not changed, menus, tray icons,
// images and their handles, dialogs answered through Qt, and closing with a dialog open.

#include "shell/operaciones.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "con_shell.h"
#include "shell/geometria.h"
#include "shell/puente.h"
#include "shell/recursos_pagina.h"

namespace quendra::pruebas {
namespace {

using nlohmann::json;

// One call written as JavaScript and the whole JSON outcome it must produce, compared as a unit so
// both the ok flag and the value or error text must match.
struct Caso {
    std::string llamada;
    nlohmann::json esperado;
};

// Fixture that drives the "main" window's page. Quick calls go through llamar; calls that wait for
// a person go through empezar and are read back later with respuesta under the key empezar
// returned.
class Operaciones : public ConShell {
protected:
    // Opens index.html in the "main" window and empties window.__avisos, so the menu and tray
    // callbacks pushed by a test start at index 0, which is where the tests read them. Answers
    // null if the page did not open, which every test asserts against.
    QWebEnginePage* pagina() {
        QWebEnginePage* p = abrir("main", "index.html");
        if (p) ejecutar(p, "window.__avisos = [];");
        return p;
    }
    // Dereferences the window without a check, so it is only valid while "main" exists; the
    // resource test stops using it once the window is destroyed.
    shell::VentanaWeb& ventana() { return *armazon().ventana("main"); }
    const QObject* puente() { return ventana().puente(); }
    // Counts the handles the operation registry holds for this page's bridge, which is how the
    // tests see resources being created and released.
    std::size_t recursos() { return armazon().operaciones().recursos().cuantos(puente()); }
    // Runs one call and answers the JSON of its outcome.
    json llamar(QWebEnginePage* p, const std::string& llamada) {
        // Each call takes a fresh key from siguiente_ ("c1", "c2", ...), so two outcomes never
        // share a slot in the page.
        return json::parse(resultado(p, "c" + std::to_string(siguiente_++), llamada));
    }
    // Waits until the page has stored the outcome under window.__r[clave], so it pairs with a key
    // returned by empezar.
    json respuesta(QWebEnginePage* p, const std::string& clave) {
        return json::parse(esperar_valor(p, "window.__r['" + clave + "']"));
    }
    // Starts a call whose outcome comes later; `clave` reads it.
    std::string empezar(QWebEnginePage* p, const std::string& llamada) {
        const std::string clave = "c" + std::to_string(siguiente_++);
        // The comma expression makes the evaluated value a plain true, so evaluation returns at
        // once instead of carrying the call's outcome; that outcome is read later through the key.
        evaluar(p, "probar('" + clave + "', " + llamada + "), true");
        return clave;
    }
    template <class T>
    T* esperar_hijo() {
        T* encontrado = nullptr;
        // Polls until a child of type T exists under the window and is visible. If the wait gives
        // up, the result may be null or a still-hidden child, which is why callers assert it.
        esperar([&] { return (encontrado = ventana().findChild<T*>()) != nullptr && encontrado->isVisible(); });
        return encontrado;
    }

private:
    // Starts at 1, so the first key is "c1".
    int siguiente_ = 1;
};

// Builds the shape of a failed outcome: {"ok": false, "e": text}.
json mal(const std::string& texto) { return json{{"ok", false}, {"e", texto}}; }
// Builds the refusal text for a command the ACL blocks; for example, negado("ventana:cerrar")
// gives "Command ventana:cerrar not allowed by ACL".
json negado(const std::string& clave) { return mal("Command " + clave + " not allowed by ACL"); }
// Builds the shape of a successful outcome: {"ok": true, "v": value}.
json bien(const json& v) { return json{{"ok", true}, {"v", v}}; }

// Builds the expected monitor JSON through the shell's own monitor_de conversion. It marks
// "principal" only when s is the primary screen, so the page's answer is checked against that
// conversion rather than against raw Qt values.
json monitor(const QScreen* s) {
    const shell::Monitor m = shell::monitor_de(*s, s == QGuiApplication::primaryScreen());
    return json{{"nombre", m.nombre},
                {"posicion", {{"x", m.x}, {"y", m.y}}},
                {"tamano", {{"ancho", m.ancho}, {"alto", m.alto}}},
                {"escala", m.escala},
                {"principal", m.principal}};
}

TEST_F(Operaciones, UnaPaginaLeeSuVentanaPeroNoLaCambia) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    shell::VentanaWeb& v = ventana();
    // The title is set from C++ before the page reads it, and it is checked again after the
    // refused calls.
    v.setWindowTitle(QStringLiteral("Título de prueba"));
    ASSERT_TRUE(esperar([&] { return v.isVisible(); }));
    // The outer position is expected in physical pixels: the frame's top-left corner converted
    // through a_fisico for the window's own screen.
    const QPoint exterior = shell::a_fisico(v.frameGeometry().topLeft(), v.screen());
    json monitores = json::array();
    for (const QScreen* s : QGuiApplication::screens()) monitores.push_back(monitor(s));

    const std::vector<Caso> casos = {
        {"quendra.ventana.titulo()", bien("Título de prueba")},
        {"quendra.ventana.tamano_interior()", bien({{"ancho", 480}, {"alto", 320}})},
        {"quendra.ventana.posicion_exterior()", bien({{"x", exterior.x()}, {"y", exterior.y()}})},
        {"quendra.ventana.es_maximizada()", bien(false)},
        {"quendra.ventana.es_minimizada()", bien(false)},
        {"quendra.ventana.es_visible()", bien(true)},
        {"quendra.ventana.es_redimensionable()", bien(true)},
        {"quendra.ventana.es_decorada()", bien(true)},
        {"quendra.ventana.ventanas()", bien(json::array({"main"}))},
        {"quendra.ventana.monitores()", bien(monitores)},
        {"quendra.ventana.monitor_actual()", bien(monitor(v.screen()))},
        {"quendra.ventana.monitor_principal()", bien(monitor(QGuiApplication::primaryScreen()))},
        {"quendra.ventana.nombre_escena()", bien(nullptr)},
        {"quendra.vista.vistas()", bien(json::array({{{"etiqueta", "main"}, {"ventana", "main"}}}))},
        {"quendra.vista.tamano()", bien({{"ancho", 480}, {"alto", 320}})},
        {"quendra.ventana.titulo({etiqueta: 'otra'})", mal("no hay ninguna ventana con la etiqueta otra")},
        // A label no window can have is refused, not echoed back in the answer.
        {"quendra.ventana.titulo({etiqueta: 'v'.repeat(128)})",
         mal("no hay ninguna ventana con la etiqueta " + std::string(128, 'v'))},
        {"quendra.ventana.titulo({etiqueta: 'v'.repeat(65536)})", mal("nombre de ventana demasiado largo: como mucho 128")},
        // Everything that changes a window is refused before it runs, malformed arguments or not.
        {"quendra.ventana.poner_titulo({titulo: 'x'})", negado("ventana:poner_titulo")},
        {"quendra.ventana.poner_tamano(7)", negado("ventana:poner_tamano")},
        {"quendra.ventana.poner_posicion({x: 0, y: 0})", negado("ventana:poner_posicion")},
        {"quendra.ventana.mostrar()", negado("ventana:mostrar")},
        {"quendra.ventana.ocultar()", negado("ventana:ocultar")},
        {"quendra.ventana.enfocar()", negado("ventana:enfocar")},
        {"quendra.ventana.maximizar()", negado("ventana:maximizar")},
        {"quendra.ventana.minimizar()", negado("ventana:minimizar")},
        {"quendra.ventana.cerrar()", negado("ventana:cerrar")},
        {"quendra.ventana.alternar_maximizado()", negado("ventana:alternar_maximizado")},
        {"quendra.ventana.empezar_arrastre()", negado("ventana:empezar_arrastre")},
        {"quendra.vista.crear({})", negado("vista:crear")},
        {"quendra.vista.poner_zoom({zoom: 2})", negado("vista:poner_zoom")},
        {"quendra.vista.imprimir()", negado("vista:imprimir")},
        {"quendra.autoinicio.activar()", negado("autoinicio:activar")},
        {"quendra.notificacion.mostrar({titulo: 'x'})", negado("notificacion:mostrar")},
    };
    // The cases run in order, and a failure prints the JavaScript call that produced it.
    for (const auto& c : casos) EXPECT_EQ(llamar(p, c.llamada), c.esperado) << c.llamada;
    // After every changing call was refused, the title and visibility must still be what C++ set,
    // showing that the refusals had no effect.
    EXPECT_EQ(v.windowTitle(), QStringLiteral("Título de prueba"));
    EXPECT_TRUE(v.isVisible());

    // The double click on a drag region: maximises, then restores.
    EXPECT_EQ(llamar(p, "quendra.ventana.alternar_maximizado_arrastre()"), bien(nullptr));
    // Maximising happens after the call has answered, so the state is waited for instead of read
    // at once.
    EXPECT_TRUE(esperar([&] { return v.isMaximized(); }));
    EXPECT_EQ(llamar(p, "quendra.ventana.es_maximizada()"), bien(true));
    EXPECT_EQ(llamar(p, "quendra.ventana.alternar_maximizado_arrastre()"), bien(nullptr));
    EXPECT_TRUE(esperar([&] { return !v.isMaximized(); }));
    EXPECT_EQ(llamar(p, "quendra.ventana.es_maximizada()"), bien(false));
}

TEST_F(Operaciones, UnMenuDeLaPaginaSeMuestraYAvisaDelElementoElegido) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    // Builds a four-item menu whose actions push their event into window.__avisos. The handle is
    // kept in window.__menu for every later call.
    const json menu = llamar(p, R"(quendra.menu.nuevo({tipo: 'menu', elementos: [
        {tipo: 'normal', id: 'abrir', texto: 'Abrir', atajo: 'Ctrl+O',
         accion: function (e) { window.__avisos.push(e); }},
        {tipo: 'separador'},
        {tipo: 'marca', id: 'fijar', texto: 'Fijar', marcado: true,
         accion: function (e) { window.__avisos.push(e); }},
        {tipo: 'submenu', id: 'mas', texto: 'Más', elementos: [{tipo: 'normal', id: 'hondo', texto: 'Hondo'}]}
    ]}).then(function (m) { window.__menu = m; return m; }))");
    ASSERT_EQ(menu["ok"], true) << menu.dump();

    const json elementos = llamar(p,
                                  "quendra.menu.elementos({menu: window.__menu}).then(function (l) {"
                                  " return l.map(function (e) { return e.id + ':' + e.tipo; }); })");
    // The separator was given no id, so its id comes back empty and it reads ":separador".
    EXPECT_EQ(elementos, bien({"abrir:normal", ":separador", "fijar:marca", "mas:submenu"}));
    // Found at any depth, then read and changed through its handle.
    ejecutar(
        p,
        "quendra.menu.buscar({menu: window.__menu, id: 'hondo'}).then(function (e) { window.__hondo = e.recurso; });");
    // Waiting here ensures the asynchronous search has stored the deep item's handle before the
    // cases use it.
    esperar_valor(p, "window.__hondo");
    // These cases depend on their order. The text goes from Hondo to Profundo. Removing position 1
    // from [abrir, separador, fijar, mas] takes out the separator; inserting at 1 puts nuevo
    // there; prepending puts copiar first. A normal item cannot be checked, and handle 999999 is
    // not this page's.
    const std::vector<Caso> casos = {
        {"quendra.menu.texto({elemento: window.__hondo})", bien("Hondo")},
        {"quendra.menu.poner_texto({elemento: window.__hondo, texto: 'Profundo'})", bien(nullptr)},
        {"quendra.menu.texto({elemento: window.__hondo})", bien("Profundo")},
        {"quendra.menu.poner_activo({elemento: window.__hondo, activo: false})", bien(nullptr)},
        {"quendra.menu.activo({elemento: window.__hondo})", bien(false)},
        {"quendra.menu.buscar({menu: window.__menu, id: 'nada'})", bien(nullptr)},
        {"quendra.menu.quitar_en({menu: window.__menu, posicion: 1}).then(function (e) { return e.tipo; })",
         bien("separador")},
        {"quendra.menu.insertar({menu: window.__menu, posicion: 1, elementos: [{tipo: 'normal', id: 'nuevo', "
         "texto: 'Nuevo'}]})",
         bien(nullptr)},
        {"quendra.menu.anteponer({menu: window.__menu, elementos: [{tipo: 'predefinido', predefinido: 'copiar'}]})",
         bien(nullptr)},
        {"quendra.menu.marcado({elemento: window.__hondo})", bien(false)},
        {"quendra.menu.poner_marcado({elemento: window.__hondo, marcado: true})",
         mal("solo un elemento con marca se puede marcar")},
        {"quendra.menu.anadir({menu: 999999, elementos: []})",
         mal("el recurso 999999 no existe o no es de esta pagina")},
        {"quendra.menu.nuevo({tipo: 'raro'})", mal("tipo de elemento de menu desconocido: raro")},
    };
    for (const auto& c : casos) EXPECT_EQ(llamar(p, c.llamada), c.esperado) << c.llamada;
    // The order traced above gives copiar, abrir, nuevo, fijar, mas.
    EXPECT_EQ(llamar(p,
                     "quendra.menu.elementos({menu: window.__menu}).then(function (l) {"
                     " return l.map(function (e) { return e.id; }); })"),
              bien({"copiar", "abrir", "nuevo", "fijar", "mas"}));

    // Shown as a context menu: the person picks "Fijar"; the page hears it, then the call ends.
    const std::string mostrado = empezar(p, "quendra.menu.mostrar_contextual({menu: window.__menu, x: 10, y: 10})");
    QMenu* popup = nullptr;
    // The context menu shows up as Qt's active popup widget, which is how the test gets hold of
    // it.
    ASSERT_TRUE(esperar([&] { return (popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
    QAction* fijar = nullptr;
    // Matched by visible text; if two actions shared a text, the last one would win.
    for (QAction* a : popup->actions()) {
        if (a->text() == QStringLiteral("Fijar")) fijar = a;
    }
    ASSERT_NE(fijar, nullptr);
    // The item was created with marcado: true.
    EXPECT_TRUE(fijar->isChecked());
    popup->setActiveAction(fijar);
    // Return on the active action triggers it, and triggering a checkable action flips its check.
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(respuesta(p, mostrado), bien(nullptr));
    // The event carries the item's id and its new state: marcado was true, so after the toggle it
    // reads false.
    EXPECT_EQ(esperar_valor(p, "window.__avisos[0].id + ':' + window.__avisos[0].marcado"), R"("fijar:false")");

    // As the window's menu bar.
    EXPECT_EQ(llamar(p, "quendra.menu.poner_de_ventana({menu: window.__menu})"), bien(nullptr));
    // The menu bar is looked up as a child of the window. Its top-level actions follow the menu's
    // order, and the predefined copiar item shows as "Copiar".
    auto* barra = ventana().findChild<QMenuBar*>();
    ASSERT_NE(barra, nullptr);
    QStringList textos;
    for (QAction* a : barra->actions()) textos << a->text();
    EXPECT_EQ(textos, (QStringList{QStringLiteral("Copiar"), QStringLiteral("Abrir"), QStringLiteral("Nuevo"),
                                   QStringLiteral("Fijar"), QStringLiteral("Más")}));
}

// A 2x2 RGBA image's bytes, as a JS array.
const char* const kRgba = "[255,0,0,255, 0,255,0,255, 0,0,255,255, 255,255,255,128]";

// Images built from bytes, an encoded image and a file, then two tray icons that use a page image,
// a menu and a callback.
TEST_F(Operaciones, ImagenesDeLaPaginaYSuIconoDeBandeja) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    // A 3 by 1 PNG as bytes; desde_bytes must report exactly that size.
    const json png = bytes_png(3, 1);

    // A 2x2 image needs 2 × 2 × 4 = 16 RGBA bytes, and kRgba holds exactly 16. With 3 bytes, the
    // case below is refused and the message gives both counts.
    ejecutar(p, std::string("quendra.imagen.nueva({ancho: 2, alto: 2, rgba: ") + kRgba +
                    "}).then(function (i) { window.__imagen = i; });");
    esperar_valor(p, "window.__imagen");
    // rgba must give back the very bytes that were passed in. Reading a file is refused unless the
    // path was chosen in a dialog.
    const std::vector<Caso> casos = {
        {"quendra.imagen.rgba({id: window.__imagen})", bien(json::parse(kRgba))},
        {"quendra.imagen.tamano({id: window.__imagen})", bien({{"ancho", 2}, {"alto", 2}})},
        {"quendra.imagen.desde_bytes({bytes: " + png.dump() +
             "}).then(function (i) { return quendra.imagen.tamano({id: i}); })",
         bien({{"ancho", 3}, {"alto", 1}})},
        {"quendra.imagen.nueva({ancho: 2, alto: 2, rgba: [1, 2, 3]})",
         mal("la imagen de 2x2 necesita 16 bytes RGBA y llegaron 3")},
        {"quendra.imagen.desde_bytes({bytes: [1, 2, 3]})", mal("la imagen no se pudo leer")},
        {"quendra.imagen.desde_fichero({ruta: '/etc/hostname'})",
         mal("la pagina no puede leer /etc/hostname: no se eligio en un dialogo")},
    };
    for (const auto& c : casos) EXPECT_EQ(llamar(p, c.llamada), c.esperado) << c.llamada;

    // A tray icon with the page's image, a menu and a callback; another with the application's icon.
    ejecutar(p, R"(quendra.menu.nuevo({tipo: 'menu', elementos: [{tipo: 'normal', id: 'salir', texto: 'Salir'}]})
      .then(function (m) {
        return quendra.bandeja.nueva({id: 'b1', icono: window.__imagen, menu: m, tooltip: 'Quendra',
                                      accion: function (e) { window.__avisos.push(e.tipo + ':' + e.id); }});
      }).then(function (b) { window.__bandeja = b; return quendra.bandeja.nueva({id: 'b2'}); })
      .then(function (b) { window.__bandeja2 = b; });)");
    // The ids are read only once the chain has stored them, first b1's and then b2's.
    const auto id = json::parse(esperar_valor(p, "window.__bandeja")).get<shell::IdRecurso>();
    const auto id2 = json::parse(esperar_valor(p, "window.__bandeja2")).get<shell::IdRecurso>();
    auto& tabla = armazon().operaciones().recursos();
    // Lookups are keyed by the page's bridge as well as the id, so a handle is only found for the
    // page that owns it.
    auto b = tabla.buscar<shell::BandejaPagina>(puente(), id);
    auto b2 = tabla.buscar<shell::BandejaPagina>(puente(), id2);
    ASSERT_TRUE(b && b2);
    // Pixel (0, 0) must be red, from the first four bytes of kRgba (255, 0, 0, 255).
    EXPECT_EQ(b->icono->icon().pixmap(2, 2).toImage().convertToFormat(QImage::Format_RGBA8888).pixelColor(0, 0),
              QColor(255, 0, 0));
    EXPECT_FALSE(b2->icono->icon().isNull());  // a real icon, the application's
    EXPECT_EQ(b->icono->toolTip(), QStringLiteral("Quendra"));
    ASSERT_NE(b->icono->contextMenu(), nullptr);
    EXPECT_EQ(b->icono->contextMenu()->actions().at(0)->text(), QStringLiteral("Salir"));
    // Emitting activated directly stands in for a person's double click. The callback records the
    // event type and the icon id, giving "doble_clic:b1".
    Q_EMIT b->icono->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(esperar_valor(p, "window.__avisos[0]"), R"("doble_clic:b1")");

    // The lookup by id answers the same handle the page was given. A second icon with id b1 is
    // refused. Removing b2 answers true, and afterwards b2 is no longer found.
    const std::vector<Caso> bandeja = {
        {"quendra.bandeja.poner_tooltip({bandeja: window.__bandeja, tooltip: 'Otro'})", bien(nullptr)},
        {"quendra.bandeja.poner_visible({bandeja: window.__bandeja, visible: false})", bien(nullptr)},
        {"quendra.bandeja.poner_plantilla({bandeja: window.__bandeja, plantilla: true})", bien(nullptr)},
        {"quendra.bandeja.buscar({id: 'b1'})", bien(id)},
        {"quendra.bandeja.nueva({id: 'b1'})", mal("ya hay un icono de bandeja con el id b1")},
        {"quendra.bandeja.quitar({id: 'b2'})", bien(true)},
        {"quendra.bandeja.buscar({id: 'b2'})", bien(nullptr)},
    };
    for (const auto& c : bandeja) EXPECT_EQ(llamar(p, c.llamada), c.esperado) << c.llamada;
    // The tooltip and visibility changes reached the real tray icon.
    EXPECT_EQ(b->icono->toolTip(), QStringLiteral("Otro"));
    EXPECT_FALSE(b->icono->isVisible());
    // Removing b2 also dropped its handle from the table.
    EXPECT_EQ(tabla.buscar<shell::BandejaPagina>(puente(), id2), nullptr);
}

TEST_F(Operaciones, LosRecursosSeLiberanAlCerrarlosYCuandoLaPaginaSeVa) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    // Resets __listo first so the wait sees only this run's completion, then creates three
    // handles: an image, a menu and a tray icon.
    auto crear = [&] {
        ejecutar(p, std::string("window.__listo = undefined; quendra.imagen.nueva({ancho: 2, alto: 2, rgba: ") + kRgba +
                        "}).then(function (i) { window.__imagen = i; return quendra.menu.nuevo({tipo: 'menu'}); })"
                        ".then(function (m) { return quendra.bandeja.nueva({id: 'b', menu: m}); })"
                        ".then(function (b) { window.__bandeja = b; window.__listo = true; });");
        esperar_valor(p, "window.__listo");
    };
    crear();
    EXPECT_EQ(recursos(), 3u);
    const auto id = json::parse(evaluar(p, "window.__bandeja")).get<shell::IdRecurso>();
    // Held through a QPointer, which turns null when the icon object is deleted; that is how the
    // test sees it released.
    QPointer<QSystemTrayIcon> icono =
        armazon().operaciones().recursos().buscar<shell::BandejaPagina>(puente(), id)->icono.get();

    // Closing the image drops the count from 3 to 2, and closing it a second time fails because
    // the handle is gone.
    EXPECT_EQ(llamar(p, "quendra.recurso.cerrar({id: window.__imagen})"), bien(nullptr));
    EXPECT_EQ(recursos(), 2u);
    EXPECT_EQ(llamar(p, "quendra.recurso.cerrar({id: window.__imagen})")["ok"], false);
    // Another page cannot use or release them.
    EXPECT_EQ(armazon().operaciones().recursos().buscar<shell::BandejaPagina>(nullptr, id), nullptr);

    // A reload is another document: its handles and the tray icon go.
    p->triggerAction(QWebEnginePage::Reload);
    // Waits for the reloaded document to finish loading before counting what survived.
    ASSERT_TRUE(esperar_carga(p));
    EXPECT_EQ(recursos(), 0u);
    EXPECT_TRUE(icono.isNull());
    // The reload brought in a new document, so the probe script is run again before the next calls
    // use it.
    ejecutar(p, kScriptProbar);

    crear();
    EXPECT_EQ(recursos(), 3u);
    // The old bridge pointer is kept only as a lookup key; it is never dereferenced after the
    // window goes.
    const QObject* antes = puente();
    armazon().destruir("main");
    // Destroying the window may finish later, so both its disappearance and the release of its
    // handles are waited for.
    ASSERT_TRUE(esperar([&] { return armazon().ventana("main") == nullptr; }));
    EXPECT_TRUE(esperar([&] { return armazon().operaciones().recursos().cuantos(antes) == 0; }));
}

// Message and file dialogs started by the page and answered through Qt's widgets, as a person
// would.
TEST_F(Operaciones, DialogosDeLaPaginaRespondidosPorLaPersona) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    struct CasoMensaje {
        std::string llamada;
        QMessageBox::StandardButton boton;  // NoButton: closed without choosing
        json esperado;
    };
    // How answers map: si_no gives true for Yes and false for No. Closing without a choice gives
    // false. A plain message gives true for Ok. The three-way si_no_cancelar gives the string
    // "no". Custom labels still answer true for Ok.
    const std::vector<CasoMensaje> casos = {
        {"quendra.dialogo.mensaje({mensaje: '¿Seguro?', botones: 'si_no'})", QMessageBox::Yes, bien(true)},
        {"quendra.dialogo.mensaje({mensaje: '¿Seguro?', botones: 'si_no'})", QMessageBox::No, bien(false)},
        {"quendra.dialogo.mensaje({mensaje: 'Confirma', botones: 'ok_cancelar', tipo: 'aviso'})", QMessageBox::NoButton,
         bien(false)},
        {"quendra.dialogo.mensaje({mensaje: 'Hecho'})", QMessageBox::Ok, bien(true)},
        {"quendra.dialogo.mensaje({mensaje: '?', botones: 'si_no_cancelar'})", QMessageBox::No, bien("no")},
        {"quendra.dialogo.mensaje({mensaje: '?', botones: {ok: 'Borrar', cancelar: 'Dejar'}})", QMessageBox::Ok,
         bien(true)},
    };
    for (const auto& c : casos) {
        const std::string clave = empezar(p, c.llamada);
        QMessageBox* caja = esperar_hijo<QMessageBox>();
        ASSERT_NE(caja, nullptr) << c.llamada;
        if (c.boton == QMessageBox::NoButton) {
            caja->reject();
        } else {
            // Assumes the box offers the standard button named in the case; the mapping above
            // depends on which one is clicked.
            caja->button(c.boton)->click();
        }
        EXPECT_EQ(respuesta(p, clave), c.esperado) << c.llamada;
        // Waits for the old box to go, so the next case's esperar_hijo does not find it; the
        // result of this wait is not checked.
        esperar([&] { return ventana().findChild<QMessageBox*>() == nullptr; });
    }
    // An unknown button set is refused, and its name appears quoted in the message.
    EXPECT_EQ(llamar(p, "quendra.dialogo.mensaje({mensaje: 'x', botones: 'raros'})"),
              mal("botones desconocidos: \"raros\""));

    // Open: the file the person picks, which the page may then read as an image.
    const std::filesystem::path carpeta =
        std::filesystem::temp_directory_path() / ("quendra-operaciones-" + std::to_string(::getpid()));
    // The folder name carries the process id, so concurrent runs do not share files.
    std::filesystem::create_directories(carpeta);
    const std::string imagen = (carpeta / "icono.png").string();
    // A 4x4 image saved as PNG by its extension; it is read back later to check that the picked
    // file became readable.
    QImage(4, 4, QImage::Format_RGBA8888).save(QString::fromStdString(imagen));
    struct CasoFichero {
        std::string llamada;
        std::string elegido;  // empty: cancelled
        json esperado;
    };
    // A single pick answers a path string, a multiple pick answers an array, a cancelled dialog
    // answers null, and saving answers the chosen path even though no file exists there yet.
    const std::vector<CasoFichero> ficheros = {
        {"quendra.dialogo.abrir({titulo: 'Elegir', filtros: [{nombre: 'Imágenes', extensiones: ['png']}], "
         "ruta_inicial: '" +
             carpeta.string() + "'})",
         imagen, bien(imagen)},
        {"quendra.dialogo.abrir({multiple: true, ruta_inicial: '" + carpeta.string() + "'})", imagen,
         bien(json::array({imagen}))},
        {"quendra.dialogo.abrir({})", "", bien(nullptr)},
        {"quendra.dialogo.guardar({ruta_inicial: '" + carpeta.string() + "'})", (carpeta / "nuevo.txt").string(),
         bien((carpeta / "nuevo.txt").string())},
    };
    for (const auto& c : ficheros) {
        const std::string clave = empezar(p, c.llamada);
        QFileDialog* d = esperar_hijo<QFileDialog>();
        ASSERT_NE(d, nullptr) << c.llamada;
        if (c.elegido.empty()) {
            d->reject();
        } else {
            // The folder and file are selected first, then only the bare file name is typed into
            // the name field before accepting.
            d->selectFile(QString::fromStdString(c.elegido));
            // Typed as the person would: the name field has the focus, which selectFile leaves alone.
            auto* nombre = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(nombre, nullptr);
            nombre->setText(QString::fromStdString(std::filesystem::path(c.elegido).filename().string()));
            static_cast<QDialog*>(d)->accept();
        }
        EXPECT_EQ(respuesta(p, clave), c.esperado) << c.llamada;
        esperar([&] { return ventana().findChild<QFileDialog*>() == nullptr; });
    }
    // The same path that would be refused if not picked is now readable, because it was chosen in
    // a dialog above.
    EXPECT_EQ(llamar(p, "quendra.imagen.desde_fichero({ruta: '" + imagen +
                            "'}).then(function (i) {"
                            " return quendra.imagen.tamano({id: i}); })"),
              bien({{"ancho", 4}, {"alto", 4}}));
    // Removes the temporary folder along with the image the test saved there.
    std::filesystem::remove_all(carpeta);
}

// The application closing while a page's dialog and menu wait for the person: both answer, and the
// event loop ends without anyone choosing. (The engine is gone once the loop ends, so the answers
// are read as the bridge sends them.)
TEST_F(Operaciones, CerrarConUnDialogoYUnMenuAbiertosNoEspera) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    std::vector<std::pair<bool, std::string>> respuestas;
    // Answers are caught from the bridge's signal as they are sent, because the page can no longer
    // be read once the loop ends.
    QObject::connect(ventana().puente(), &shell::PuentePagina::respuesta, qApp,
                     [&](const QString&, const QString&, bool ok, const QString&, const QString& valor) {
                         respuestas.emplace_back(ok, valor.toStdString());
                     });
    // The dialog is opened first and then the menu, which is the order in which their answers are
    // expected.
    empezar(p, "quendra.dialogo.mensaje({mensaje: '¿Salir?', botones: 'si_no'})");
    ASSERT_NE(esperar_hijo<QMessageBox>(), nullptr);
    ejecutar(p,
             "quendra.menu.nuevo({tipo: 'menu', elementos: [{tipo: 'normal', texto: 'Uno'}]})"
             ".then(function (m) { window.__menu = m; });");
    esperar_valor(p, "window.__menu");
    empezar(p, "quendra.menu.mostrar_contextual({menu: window.__menu})");
    ASSERT_TRUE(esperar([] { return QApplication::activePopupWidget() != nullptr; }));
    // Drops answers from the setup calls (such as creating the menu), so only the two pending ones
    // are counted.
    respuestas.clear();
    // Kept through a QPointer for the late call below; it reads null if the bridge has been
    // deleted.
    QPointer<QObject> puente = ventana().puente();

    // Quit is queued and then the loop runs, so the pending dialog and menu must both answer while
    // the loop shuts down.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();

    using R = std::vector<std::pair<bool, std::string>>;
    // The dialog answers false, as if cancelled, and the menu answers null, in that order.
    EXPECT_EQ(respuestas, (R{{true, "false"}, {true, "null"}}));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* caja = qobject_cast<QMessageBox*>(w)) {
            EXPECT_FALSE(caja->isVisible());
        }
    }

    // A dialog asked for after that ends at once, answered as cancelled.
    std::optional<shell::ResultadoOperacion> tarde;
    // The context is built by hand because the page is no longer reachable; the operation is run
    // directly by its command name.
    shell::ContextoOperacion c;
    c.shell = &armazon();
    c.registro = &armazon().operaciones();
    c.ventana = "main";
    c.pagina = puente;
    ASSERT_TRUE(armazon().operaciones().ejecutar(c, "dialogo:mensaje", R"({"mensaje":"tarde","botones":"ok_cancelar"})",
                                                 [&](shell::ResultadoOperacion r) { tarde = std::move(r); }));
    // The callback has already run before ejecutar returns, and with ok_cancelar the late dialog
    // answers false.
    ASSERT_TRUE(tarde.has_value());
    EXPECT_EQ(*tarde, shell::ResultadoOperacion(json(false)));
}

}  // namespace
}  // namespace quendra::pruebas
