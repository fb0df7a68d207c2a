// Local pages, events between the native side and the pages, and the windows themselves.

#include <QGuiApplication>
#include <QThread>

#include <thread>

#include "con_shell.h"
#include "shell/aplicacion_qt.h"
#include "shell/esquema.h"

namespace quendra::pruebas {
namespace {

using shell::EventoPagina;
using shell::EventoVentana;
using shell::TipoEventoVentana;

TEST_F(ConShell, UnaPaginaLocalCargaConSuHojaDeEstilos) {
    QWebEnginePage* p = abrir("configuracion", "index.html");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->url().toString().toStdString(), "quendra-app://local/index.html");
    // The body's background comes from styles.css.
    EXPECT_EQ(esperar_valor(p, "getComputedStyle(document.body).backgroundColor"),
              "\"rgb(244, 245, 242)\"");
    std::vector<std::string> servidas;
    for (const auto& r : armazon().esquema_local().registro()) {
        if (r.servida) servidas.push_back(r.ruta.toStdString());
    }
    EXPECT_NE(std::find(servidas.begin(), servidas.end(), "/index.html"), servidas.end());
    EXPECT_NE(std::find(servidas.begin(), servidas.end(), "/styles.css"), servidas.end());

    // The interface, its families of shell operations included, is frozen and cannot be replaced by
    // the page.
    EXPECT_EQ(evaluar(p, "[Object.isFrozen(window.quendra), Object.isFrozen(window.quendra.ventana), "
                         "Object.keys(window.quendra)]"),
              R"([true,true,["actualizador","aplicacion","autoinicio","bandeja","dialogo","enlace",)"
              R"("estado_ventana","imagen","menu","notificacion","recurso","ruta","ventana","vista",)"
              R"("invoke","listen","emit","emitTo","urlDeFichero"]])");
    EXPECT_EQ(evaluar(p, "(function(){ try { window.quendra = 1; delete window.quendra; } catch (e) {} "
                         "return typeof window.quendra.invoke; })()"),
              "\"function\"");
    EXPECT_EQ(resultado(p, "docs", "quendra.invoke('listar_docs')").substr(0, 10),
              R"({"ok":true)");
    ASSERT_EQ(doble.llamadas().size(), 1u);
    EXPECT_EQ(doble.llamadas()[0].ventana, "configuracion");
    EXPECT_EQ(doble.llamadas()[0].origen, "quendra-app://local");
    EXPECT_EQ(std::get<std::string>(doble.llamadas()[0].carga), "{}");
}

TEST_F(ConShell, UnaPaginaLocalEnUnaVentanaNoListadaNoLlamaNiEscucha) {
    QWebEnginePage* p = abrir("otra", "index.html");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(resultado(p, "docs", "quendra.invoke('listar_docs')"),
              R"({"ok":false,"e":"Command listar_docs not allowed by ACL"})");
    EXPECT_EQ(resultado(p, "escuchar", "quendra.listen('x', function () {})"),
              R"({"ok":false,"e":"Command evento:escuchar not allowed by ACL"})");
    EXPECT_TRUE(doble.llamadas().empty());
}

const char* const kEscuchar = R"js(
window.__eventos = [];
quendra.listen('prueba', function (e) { window.__eventos.push([e.event, e.payload]); })
  .then(function (dejar) { window.__dejar = dejar; window.__escuchando = true; });
)js";

// A page's `listen` hears every window's events, whichever window they were addressed to.
TEST_F(ConShell, LosEventosLleganALasPaginasQueLosEscuchan) {
    QWebEnginePage* principal = abrir("main", "index.html");
    QWebEnginePage* aviso = abrir("aviso", "index.html");
    QWebEnginePage* subir = abrir("subir", "index.html");
    ASSERT_TRUE(principal && aviso && subir);
    for (auto* p : {principal, aviso}) {
        ejecutar(p, kEscuchar);
        ASSERT_EQ(esperar_valor(p, "window.__escuchando"), "true");
    }
    armazon().emitir("prueba", R"({"n":1})", "aviso");
    // The application handle's emit, as commands and tasks use it, from another thread.
    shell::AplicacionQt aplicacion(armazon(), {}, {});
    std::thread([&] { aplicacion.emitir("prueba", R"({"n":2})", std::nullopt); }).join();
    for (auto* p : {principal, aviso}) {
        ASSERT_TRUE(esperar([&] { return evaluar(p, "window.__eventos.length") == "2"; }));
        EXPECT_EQ(evaluar(p, "window.__eventos"), R"([["prueba",{"n":1}],["prueba",{"n":2}]])");
    }

    // A page's event reaches the native listeners, with the sender as the shell knows it, and the
    // pages that listen to it; one addressed to a single window too (the page "subir" sends to
    // "aviso").
    std::vector<EventoPagina> recibidos;
    armazon().escuchar("prueba", [&](const EventoPagina& e) { recibidos.push_back(e); });
    EXPECT_EQ(resultado(principal, "emitir", "quendra.emit('prueba', {acepta: true})"),
              R"({"ok":true})");
    EXPECT_EQ(resultado(subir, "emitir_a", "quendra.emitTo('aviso', 'prueba', {n: 3})"), R"({"ok":true})");
    ASSERT_TRUE(esperar([&] { return recibidos.size() == 2; }));
    EXPECT_EQ(recibidos[0].carga_json, R"({"acepta":true})");
    EXPECT_EQ(recibidos[0].ventana, "main");
    EXPECT_EQ(recibidos[0].origen, "quendra-app://local");
    EXPECT_EQ(recibidos[1].carga_json, R"({"n":3})");
    EXPECT_EQ(recibidos[1].ventana, "subir");
    for (auto* p : {principal, aviso}) {
        ASSERT_TRUE(esperar([&] { return evaluar(p, "window.__eventos.length") == "4"; }));
        EXPECT_EQ(evaluar(p, "window.__eventos.slice(2)"), R"([["prueba",{"acepta":true}],["prueba",{"n":3}]])");
    }

    // After unlistening, the page gets nothing more of that name.
    EXPECT_EQ(resultado(principal, "dejar", "window.__dejar()"), R"({"ok":true})");
    armazon().emitir("prueba", R"({"n":5})", std::nullopt);
    ASSERT_TRUE(esperar([&] { return evaluar(aviso, "window.__eventos.length") == "5"; }));
    EXPECT_EQ(resultado(principal, "despues", "quendra.invoke('listar_docs')").substr(0, 10),
              R"({"ok":true)");
    EXPECT_EQ(evaluar(principal, "window.__eventos.length"), "4");
}

TEST_F(ConShell, VentanasPorEtiqueta) {
    shell::OpcionesVentana o;
    o.etiqueta = "confirmar-1";
    o.url = "confirmar.html?evento=confirmar-respuesta-1&titulo=T";
    o.ancho = 440;
    o.alto = 250;
    o.redimensionable = false;
    o.centrada = true;
    ASSERT_TRUE(armazon().crear_ventana(o));
    auto repetida = armazon().crear_ventana(o);
    ASSERT_FALSE(repetida);
    EXPECT_EQ(repetida.error(), "ya existe una ventana con la etiqueta confirmar-1");
    EXPECT_EQ(armazon().ventana("confirmar-1")->pagina()->requestedUrl().toString().toStdString(),
              "quendra-app://local/confirmar.html?evento=confirmar-respuesta-1&titulo=T");

    auto monitor = armazon().monitor_principal();
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(monitor->principal);
    EXPECT_GT(monitor->ancho, 0);
    EXPECT_EQ(armazon().monitores().size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
    EXPECT_EQ(armazon().tamano_interior("confirmar-1"),
              (std::pair<int, int>{static_cast<int>(440 * monitor->escala), static_cast<int>(250 * monitor->escala)}));

    ASSERT_TRUE(armazon().mover("confirmar-1", 40, 30));
    ASSERT_TRUE(armazon().redimensionar("confirmar-1", 300, 200));
    EXPECT_EQ(armazon().tamano_interior("confirmar-1"),
              (std::pair<int, int>{static_cast<int>(300 * monitor->escala), static_cast<int>(200 * monitor->escala)}));
    EXPECT_TRUE(esperar([&] { return armazon().posicion_exterior("confirmar-1") == std::pair<int, int>{40, 30}; }));

    // Closing asks the listeners, which may keep the window; destroying does not ask.
    std::vector<TipoEventoVentana> vistos;
    bool impedir = true;
    armazon().escuchar_ventana("confirmar-1", [&](EventoVentana& e) {
        if (e.tipo == TipoEventoVentana::cierre_solicitado || e.tipo == TipoEventoVentana::destruida) {
            vistos.push_back(e.tipo);
        }
        if (e.tipo == TipoEventoVentana::cierre_solicitado) e.impedir = impedir;
    });
    ASSERT_TRUE(armazon().cerrar("confirmar-1"));
    EXPECT_NE(armazon().ventana("confirmar-1"), nullptr);
    impedir = false;
    ASSERT_TRUE(armazon().cerrar("confirmar-1"));
    EXPECT_EQ(armazon().ventana("confirmar-1"), nullptr);
    EXPECT_EQ(vistos, (std::vector<TipoEventoVentana>{TipoEventoVentana::cierre_solicitado,
                                                      TipoEventoVentana::cierre_solicitado,
                                                      TipoEventoVentana::destruida}));
    // The label is free again at once.
    EXPECT_TRUE(armazon().crear_ventana(o));
    vistos.clear();
    ASSERT_TRUE(armazon().destruir("confirmar-1"));
    EXPECT_EQ(vistos, std::vector<TipoEventoVentana>{TipoEventoVentana::destruida});
    EXPECT_FALSE(armazon().mostrar("confirmar-1"));

    shell::OpcionesVentana mala;
    mala.etiqueta = "mala";
    mala.url = "javascript:alert(1)";
    EXPECT_FALSE(armazon().crear_ventana(mala));
}

TEST_F(ConShell, TrabajoPublicadoDesdeOtroHiloCorreEnElPrincipal) {
    const auto principal = QThread::currentThread();
    bool corrio_en_principal = false;
    bool aceptado = false;
    std::thread([&] { aceptado = armazon().en_hilo_principal([&] { corrio_en_principal = QThread::currentThread() == principal; }); })
        .join();
    ASSERT_TRUE(aceptado);
    EXPECT_TRUE(esperar([&] { return corrio_en_principal; }));

    // A handle kept after the shell is gone refuses instead of reaching it.
    auto publicar = armazon().publicador();
    TearDown();
    EXPECT_FALSE(publicar([] {}));
}

}  // namespace
}  // namespace quendra::pruebas
