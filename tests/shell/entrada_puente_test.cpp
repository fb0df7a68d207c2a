// Where a page's message enters: every field of every message is bounded before anything of it is
// stored, decoded or echoed; the page interface refuses what would not fit before it sends it, and
// a page's script cannot reach the channel's transport to send anything else. Operations read all
// their arguments before they make anything; what a page shows is short enough to lay out at once;
// a page that goes gives back its dialogs' and menus' places.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>

#include "con_shell.h"
#include "shell/operaciones_aplicacion.h"
#include "shell/puente.h"
#include "shell/recursos_pagina.h"
#include "shell/ventana.h"

namespace quendra::pruebas::entrada {
namespace {

using nlohmann::json;

// Everything the bridge sends its page.
struct Enviado {
    QString documento;
    QString id;
    bool ok = false;
    std::string valor;
};

class EntradaPuente : public ConShell {
protected:
    QWebEnginePage* pagina() {
        QWebEnginePage* p = abrir("main", "index.html");
        if (!p) return nullptr;
        QObject::connect(puente(), &shell::PuentePagina::respuesta, &contexto_,
                         [this](const QString& d, const QString& id, bool ok, const QString&, const QString& v) {
                             enviados.push_back({d, id, ok, v.toStdString()});
                         });
        QObject::connect(puente(), &shell::PuentePagina::evento, &contexto_,
                         [this](const QString& nombre, const QString&) { eventos.push_back(nombre.toStdString()); });
        return p;
    }
    shell::PuentePagina* puente() { return armazon().ventana("main")->puente(); }
    json llamar(QWebEnginePage* p, const std::string& llamada) {
        return json::parse(resultado(p, "c" + std::to_string(siguiente_++), llamada));
    }
    // The last answer the bridge sent, once it has sent `n` in all.
    std::optional<Enviado> enviado(std::size_t n) {
        esperar([&] { return enviados.size() >= n; }, std::chrono::seconds(10));
        if (enviados.size() != n) return std::nullopt;
        return enviados.back();
    }
    std::size_t dialogos_de_ficheros() {
        std::size_t n = 0;
        for (QWidget* w : QApplication::allWidgets()) n += qobject_cast<QFileDialog*>(w) ? 1 : 0;
        return n;
    }

    std::vector<Enviado> enviados;
    std::vector<std::string> eventos;

private:
    QObject contexto_;
    int siguiente_ = 1;
};

json bien(const json& v) { return json{{"ok", true}, {"v", v}}; }
json mal(const std::string& e) { return json{{"ok", false}, {"e", e}}; }

QString de(std::size_t n, char c = 'x') { return QString(static_cast<qsizetype>(n), QLatin1Char(c)); }

TEST_F(EntradaPuente, CadaCampoDeCadaMensajeSeAcotaAlEntrar) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    shell::PuentePagina* b = puente();
    const QString doc = QStringLiteral("d");
    const QString id = QStringLiteral("1");
    // A listener of the document "d", which a dropped message of another document must not disturb.
    b->escuchar(doc, id, QStringLiteral("prueba"), QStringLiteral("o"));
    ASSERT_EQ(enviado(1)->valor, "null");
    enviados.clear();

    struct Caso {
        std::string nombre;
        std::function<void()> enviar;
        std::optional<std::string> respuesta;  // none: dropped without an answer
    };
    const QString largo = de(shell::kMaxIdMensaje + 1);
    const QString justo = de(shell::kMaxIdMensaje);
    const QString json_vacio = QStringLiteral("{}");
    const QString titulo = QStringLiteral("ventana:titulo");
    const std::vector<Caso> casos = {
        {"id largo", [&] { b->invocar(doc, largo, titulo, QStringLiteral("json"), json_vacio); }, std::nullopt},
        {"documento largo", [&] { b->invocar(largo, id, titulo, QStringLiteral("json"), json_vacio); }, std::nullopt},
        {"escuchar con id largo", [&] { b->escuchar(QStringLiteral("otro"), largo, QStringLiteral("e"), id); }, std::nullopt},
        {"dejar de escuchar con documento largo", [&] { b->dejar_de_escuchar(largo, id, QStringLiteral("prueba"), QStringLiteral("o")); },
         std::nullopt},
        {"emitir con id largo", [&] { b->emitir(doc, largo, QStringLiteral("e"), QStringLiteral("1"), QString()); },
         std::nullopt},
        {"id justo", [&] { b->invocar(doc, justo, titulo, QStringLiteral("json"), json_vacio); }, "\"main\""},
        {"nombre largo", [&] { b->invocar(doc, id, de(129), QStringLiteral("json"), json_vacio); },
         "nombre de orden demasiado largo"},
        {"tipo desconocido", [&] { b->invocar(doc, id, titulo, QStringLiteral("xml"), json_vacio); }, "llamada mal formada"},
        {"argumentos de operacion largos",
         [&] { b->invocar(doc, id, titulo, QStringLiteral("json"), de(shell::kMaxTextoArgumentos + 1, ' ')); },
         "argumentos no validos para ventana:titulo: pasan de 2 MiB"},
        {"oyente largo", [&] { b->escuchar(doc, id, QStringLiteral("e"), de(65)); },
         "nombre de evento u oyente demasiado largo"},
        {"evento largo", [&] { b->dejar_de_escuchar(doc, id, de(1025), QStringLiteral("o")); },
         "nombre de evento u oyente demasiado largo"},
        {"ventana de destino larga", [&] { b->emitir(doc, id, QStringLiteral("e"), QStringLiteral("1"), de(129)); },
         "nombre de ventana demasiado largo"},
    };
    for (const auto& c : casos) {
        const std::size_t antes = enviados.size();
        const std::size_t anotadas = anotaciones.size();
        c.enviar();
        if (!c.respuesta) {
            // Nothing comes back however long one waits: a later call's answer comes first.
            b->invocar(doc, QStringLiteral("despues"), titulo, QStringLiteral("json"), json_vacio);
            auto r = enviado(antes + 1);
            ASSERT_TRUE(r) << c.nombre;
            EXPECT_EQ(r->id, QStringLiteral("despues")) << c.nombre;
            ASSERT_EQ(anotaciones.size(), anotadas + 1) << c.nombre;
            EXPECT_TRUE(anotaciones.back().starts_with("puente: mensaje descartado")) << anotaciones.back();
            EXPECT_LT(anotaciones.back().size(), 200u) << "the note does not carry the message";
            continue;
        }
        auto r = enviado(antes + 1);
        ASSERT_TRUE(r) << c.nombre;
        EXPECT_EQ(r->valor, *c.respuesta) << c.nombre;
        EXPECT_EQ(anotaciones.size(), anotadas) << c.nombre;
    }
    // A command's arguments have the dispatcher's own bound, far above an operation's.
    b->invocar(doc, id, QStringLiteral("listar_docs"), QStringLiteral("json"), de(shell::kMaxTextoArgumentos + 1, ' '));
    ASSERT_EQ(doble.llamadas().size(), 1u);
    EXPECT_EQ(doble.llamadas()[0].nombre, "listar_docs");

    // The document "d" still listens: no dropped message changed it.
    armazon().emitir("prueba", "1", std::nullopt);
    EXPECT_TRUE(esperar([&] { return eventos == std::vector<std::string>{"prueba"}; }));

    // A page that keeps sending them cannot fill the log.
    const std::size_t anotadas = anotaciones.size();
    for (int i = 0; i < 2000; ++i) b->invocar(doc, largo, titulo, QStringLiteral("json"), json_vacio);
    EXPECT_LT(anotaciones.size() - anotadas, 16u);
}

// Each refused before it is sent: the bridge sends no answer to any of them.
TEST_F(EntradaPuente, LaInterfazRechazaLoQueNoCabeAntesDeEnviarlo) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    struct Caso {
        std::string llamada;
        json esperado;
    };
    const std::vector<Caso> casos = {
        {"quendra.invoke('x'.repeat(129))", mal("nombre de orden demasiado largo")},
        {"quendra.ventana.titulo({relleno: 'x'.repeat(2 * 1024 * 1024)})",
         mal("argumentos no validos para ventana:titulo: pasan de 2 MiB")},
        {"quendra.listen('x'.repeat(1025), function () {})", mal("nombre de evento u oyente demasiado largo")},
        {"quendra.emit('e', 'x'.repeat(16 * 1024 * 1024))",
         mal("el evento es demasiado grande: como mucho 16 MiB de carga")},
        {"quendra.emitTo('x'.repeat(129), 'e', 1)", mal("nombre de ventana demasiado largo")},
    };
    for (const auto& c : casos) EXPECT_EQ(llamar(p, c.llamada), c.esperado) << c.llamada;
    EXPECT_TRUE(enviados.empty());
    EXPECT_TRUE(doble.llamadas().empty());
    // Within the bounds the same calls go.
    EXPECT_EQ(llamar(p, "quendra.ventana.titulo({relleno: 'x'.repeat(60000)})"), bien("main"));
    EXPECT_EQ(enviados.size(), 1u);
}

// What a page's script may try on the channel, each followed by an ordinary call.
TEST_F(EntradaPuente, LaPaginaNoAlcanzaElTransporteDelPuente) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    ejecutar(p, cliente_canal());
    struct Caso {
        std::string nombre;
        std::string intento;  // statements; may set window.__intento and window.__llamada
        json llamada;         // the outcome of window.__llamada, or else of quendra.ventana.titulo() after
        std::string visto;    // JSON of window.__intento afterwards
    };
    // A hook on a prototype, which the interface's channel client passes its message through.
    const std::string sobre_mensaje = R"js(
        var original = Object.prototype.hasOwnProperty;
        Object.prototype.hasOwnProperty = function (k) {
          if (this && this.type === 6 && Array.isArray(this.args)) { CAMBIO; Object.prototype.hasOwnProperty = original; }
          return original.call(this, k);
        };)js";
    auto con_cambio = [&](const std::string& cambio) {
        std::string s = sobre_mensaje;
        return s.replace(s.find("CAMBIO"), 6, cambio);
    };
    const std::vector<Caso> casos = {
        {"un segundo cliente",
         "window.__intento = 'nada'; new QWebChannel(qt.webChannelTransport, function () { window.__intento = 'canal'; });",
         bien("main"), "\"nada\""},
        {"lo que queda en su lugar",
         "window.__intento = [typeof qt.webChannelTransport.send, delete window.qt, (window.qt = 1, typeof window.qt)];",
         bien("main"), R"(["undefined",false,"object"])"},
        {"un id largo", con_cambio("this.args[1] = 'x'.repeat(1000)"), mal("llamada mal formada"), ""},
        {"argumentos largos", con_cambio("this.args[4] = 'x'.repeat(3 * 1024 * 1024)"),
         mal("argumentos no validos para ventana:titulo: pasan de 2 MiB"), ""},
        {"otro metodo", con_cambio("this.method = 'deleteLater'; this.args = []"), mal("llamada mal formada"), ""},
        {"un stringify propio",
         "var s = JSON.stringify; JSON.stringify = function () { return 'x'.repeat(1000); };"
         "window.__llamada = quendra.ventana.titulo(); JSON.stringify = s; window.__intento = 1;",
         bien("main"), "1"},
    };
    for (const auto& c : casos) {
        ejecutar(p, "window.__llamada = undefined;" + c.intento);
        EXPECT_EQ(llamar(p, "window.__llamada || quendra.ventana.titulo()"), c.llamada) << c.nombre;
        if (!c.visto.empty()) {
            EXPECT_EQ(evaluar(p, "window.__intento"), c.visto) << c.nombre;
        }
    }
    // Nothing odd ever reached the bridge: no message was dropped, and only the ordinary calls came.
    EXPECT_TRUE(anotaciones.empty());
    std::size_t respondidas = 0;
    for (const auto& e : enviados) respondidas += e.ok && e.valor == "\"main\"" ? 1 : 0;
    EXPECT_EQ(respondidas, enviados.size());
    EXPECT_EQ(llamar(p, "quendra.ventana.titulo()"), bien("main"));
}

// Other ways into the window's documents: a frame of the same origin, a document written or
// navigated over, a new window, a worker. None finds anything that sends to the bridge.
TEST_F(EntradaPuente, NingunOtroDocumentoNiHiloAlcanzaElTransporte) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    const QUrl inicio = p->url();
    const std::string envia =
        "function (w) { try { return typeof (w && w.qt && w.qt.webChannelTransport && w.qt.webChannelTransport.send); }"
        " catch (e) { return 'undefined'; } }";
    const std::vector<std::string> intentos = {
        "var f = document.createElement('iframe'); document.body.appendChild(f); window.__otra = f.contentWindow;",
        "var f = document.createElement('iframe'); f.src = 'index.html'; document.body.appendChild(f);"
        "window.__otra = f.contentWindow;",
        "document.open(); document.write('<p>x</p>'); document.close();",
        "location.href = 'javascript:\"<p>y</p>\"';",
        "location.href = 'about:blank';",
        "window.__otra = window.open('index.html') || window.open('');",
    };
    for (const auto& i : intentos) {
        p->load(inicio);
        ASSERT_TRUE(esperar_carga(p));
        ejecutar(p, i);
        // Whatever the attempt loads settles first.
        esperar([] { return false; }, std::chrono::milliseconds(1500));
        EXPECT_EQ(evaluar(p, "(" + envia + ")(window) + (" + envia + ")(window.__otra)"), "\"undefinedundefined\"") << i;
    }
    ejecutar(p, "new Worker(URL.createObjectURL(new Blob(['postMessage(typeof qt)'])))"
                ".onmessage = function (e) { window.__hilo = e.data; };");
    EXPECT_EQ(esperar_valor(p, "window.__hilo"), "\"undefined\"");
    EXPECT_TRUE(anotaciones.empty());
}

TEST_F(EntradaPuente, UnDialogoRechazadoNoDejaNada) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    const std::size_t dialogos = dialogos_de_ficheros();
    const std::string esperado_bool = "se espera true o false";
    struct Caso {
        std::string llamada;
        std::string error;
    };
    const std::vector<Caso> casos = {
        {"quendra.dialogo.abrir({multiple: 'x'})", "argumento multiple ausente o no valido: " + esperado_bool},
        {"quendra.dialogo.abrir({directorio: 1})", "argumento directorio ausente o no valido: " + esperado_bool},
        {"quendra.dialogo.abrir({titulo: 5})", "argumento titulo ausente o no valido: se espera un texto"},
        {"quendra.dialogo.guardar({ruta_inicial: []})", "argumento ruta_inicial ausente o no valido: se espera un texto"},
        {"quendra.dialogo.abrir({filtros: [{nombre: 'a', extensiones: ['x'.repeat(65)]}]})",
         "una extension pasa de 64 bytes"},
        {"quendra.dialogo.mensaje({mensaje: 'x', botones: {ok: 3}})",
         "argumento ok ausente o no valido: se espera un texto"},
        {"quendra.dialogo.mensaje({mensaje: 'x', tipo: 'raro'})", "tipo de mensaje desconocido: raro"},
    };
    // Many more times than a page may have dialogs open.
    for (int vuelta = 0; vuelta < 3; ++vuelta) {
        for (const auto& c : casos) EXPECT_EQ(llamar(p, c.llamada), mal(c.error)) << c.llamada;
    }
    EXPECT_EQ(dialogos_de_ficheros(), dialogos);
    // Their places were never taken: the page may still open as many as ever.
    for (std::size_t i = 0; i < shell::kMaxEsperasPagina; ++i) ejecutar(p, "quendra.dialogo.abrir({});");
    EXPECT_TRUE(esperar([&] { return dialogos_de_ficheros() == dialogos + shell::kMaxEsperasPagina; }));
    EXPECT_EQ(llamar(p, "quendra.dialogo.abrir({})"),
              mal("la pagina ya tiene 4 dialogos o menus abiertos: cierre alguno antes de abrir otro"));

    // The page goes, and so do its dialogs, which answer nobody.
    p->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(esperar_carga(p));
    EXPECT_TRUE(esperar([&] {
        std::size_t visibles = 0;
        for (QWidget* w : QApplication::allWidgets()) visibles += qobject_cast<QFileDialog*>(w) && w->isVisible() ? 1 : 0;
        return visibles == 0;
    }));
}

// A context menu open while its page reloads closes, and gives its place back, every time.
TEST_F(EntradaPuente, UnMenuAbiertoAlRecargarDevuelveSuSitio) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    for (std::size_t vuelta = 0; vuelta <= shell::kMaxEsperasPagina; ++vuelta) {
        ejecutar(p, kScriptProbar);
        const json menu = llamar(p, "quendra.menu.nuevo({tipo: 'menu', elementos: [{tipo: 'normal', texto: 'Uno'}]})");
        ASSERT_EQ(menu["ok"], true) << menu.dump();
        ejecutar(p, "quendra.menu.mostrar_contextual({menu: " + menu["v"].dump() + ", x: 5, y: 5});");
        ASSERT_TRUE(esperar([] { return QApplication::activePopupWidget() != nullptr; })) << vuelta;
        p->triggerAction(QWebEnginePage::Reload);
        ASSERT_TRUE(esperar_carga(p));
        EXPECT_TRUE(esperar([] { return QApplication::activePopupWidget() == nullptr; })) << vuelta;
    }
    ejecutar(p, kScriptProbar);
    EXPECT_TRUE(armazon().operaciones().admite_espera(puente()).has_value());
}

// What a page gives to be shown is cut to what a person reads; its handles keep only that.
TEST_F(EntradaPuente, LoQueSeMuestraSeAcorta) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    const std::string corto = std::string(shell::kMaxTextoMostrado, 'x') + "\u2026";
    const json menu = llamar(p, "quendra.menu.nuevo({tipo: 'menu', elementos: [{tipo: 'normal', id: 'a', texto: "
                                "'x'.repeat(65536)}, {tipo: 'submenu', texto: 'ñ'.repeat(300)}]})");
    ASSERT_EQ(menu["ok"], true) << menu.dump();
    const json elemento = llamar(p, "quendra.menu.buscar({menu: " + menu["v"].dump() + ", id: 'a'})")["v"]["recurso"];
    EXPECT_EQ(llamar(p, "quendra.menu.texto({elemento: " + elemento.dump() + "})"), bien(corto));
    EXPECT_EQ(llamar(p, "quendra.menu.poner_texto({elemento: " + elemento.dump() + ", texto: 'y'.repeat(300)})"),
              bien(nullptr));
    EXPECT_EQ(llamar(p, "quendra.menu.texto({elemento: " + elemento.dump() + "})"),
              bien(std::string(shell::kMaxTextoMostrado, 'y') + "\u2026"));
    auto nodo = armazon().operaciones().recursos().buscar<shell::NodoMenu>(puente(), menu["v"].get<shell::IdRecurso>());
    ASSERT_NE(nodo, nullptr);
    std::string enes;
    for (int i = 0; i < 256; ++i) enes += "ñ";
    EXPECT_EQ(nodo->elementos[1]->menu->title().toStdString(), enes + "\u2026");
    EXPECT_LT(armazon().operaciones().recursos().cargados(puente()), std::size_t{64} << 10);
    EXPECT_EQ(llamar(p, "quendra.menu.nuevo({tipo: 'normal', id: 'x'.repeat(257)})"),
              mal("el id de un elemento pasa de 256 bytes"));
    EXPECT_EQ(llamar(p, "quendra.menu.nuevo({tipo: 'normal', accion: {canal: 'x'.repeat(129)}})"),
              mal("argumento accion ausente o no valido: se espera una funcion de la pagina"));

    // A message box shows a few paragraphs of its message, and short titles and buttons.
    ejecutar(p, "quendra.dialogo.mensaje({mensaje: 'm'.repeat(5000), titulo: 't'.repeat(5000), "
                "botones: {ok: 'o'.repeat(5000)}});");
    QMessageBox* caja = nullptr;
    ASSERT_TRUE(esperar([&] { return (caja = armazon().ventana("main")->findChild<QMessageBox*>()) != nullptr; }));
    EXPECT_EQ(caja->text().size(), 2049);
    EXPECT_EQ(caja->windowTitle().size(), 257);
    EXPECT_EQ(caja->button(QMessageBox::Ok)->text().size(), 257);
    caja->reject();
}

TEST_F(EntradaPuente, LosOyentesDeAplicacionSeAcotanYCuentan) {
    shell::registrar_aplicacion(armazon().operaciones(), std::nullopt);
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(llamar(p, "quendra.aplicacion.escuchar({evento: 'x'.repeat(1025)})"),
              mal("nombre de evento demasiado largo: como mucho 1024"));
    const json id = llamar(p, "quendra.aplicacion.escuchar({evento: 'x'.repeat(1024)})");
    ASSERT_EQ(id["ok"], true) << id.dump();
    EXPECT_GT(armazon().operaciones().recursos().cargados(puente()), 1024u);
    EXPECT_EQ(llamar(p, "quendra.aplicacion.dejar_de_escuchar({id: " + id["v"].dump() + "})"), bien(nullptr));
    EXPECT_EQ(armazon().operaciones().recursos().cargados(puente()), 0u);
}

}  // namespace
}  // namespace quendra::pruebas::entrada
