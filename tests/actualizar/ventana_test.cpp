// The update window on a private display with the application's own page: who may answer it, what
// closing it means, whose window a run closes, and the progress reaching its page.

#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/arranque/runtime.h"
#include "app/ventanas/ventana_actualizar.h"
#include "comun.h"
#include "entorno_qt.h"
#include "shell/aplicacion_qt.h"
#include "shell/shell.h"
#include "shell/ventana.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {
namespace {

constexpr const char* kLista = "document.getElementById('actNueva')?.textContent === '0.2.53+1'";

using R = RespuestaActualizar;

class ConVentanaActualizar : public ::testing::Test {
protected:
    void SetUp() override {
        shell::OpcionesShell o;
        o.contexto = &contexto_compilacion();
        o.despachar = [](LlamadaComando) { return false; };
        shell_ = std::make_unique<shell::Shell>(std::move(o));
        app_ = std::make_unique<shell::AplicacionQt>(
            *shell_, entorno.config(),
            shell::LanzadoresTareas{[this](std::function<void()> t) { runtime_.lanzar(std::move(t)); },
                                    [this](std::function<void()> t) { runtime_.lanzar_bloqueante(std::move(t)); }});
    }
    void TearDown() override {
        runtime_.detener();
        app_.reset();
        shell_.reset();
    }

    QWebEnginePage* pagina(const std::string& etiqueta) {
        shell::VentanaWeb* v = shell_->ventana(etiqueta);
        return v ? v->pagina() : nullptr;
    }
    // Asks and waits until the page shows the versions; the answers land in `respuestas`, the ways
    // to close each question's own window in `cierres`.
    void preguntar() {
        preguntar_en_ventana(*shell_, "0.2.53+1", "0.2.52", [this](FinPregunta f) {
            respuestas.push_back(f.respuesta);
            cierres.push_back(std::move(f.cerrar));
        });
        ASSERT_NE(shell_->ventana("actualizar"), nullptr);
        ASSERT_TRUE(esperar([&] { return pagina("actualizar") && evaluar(pagina("actualizar"), kLista) == "true"; }));
    }
    // Work posted to the main thread before this call has run once it returns true.
    bool tras_lo_pendiente() {
        auto hecho = std::make_shared<bool>(false);
        return shell_->en_hilo_principal([hecho] { *hecho = true; }) && esperar([hecho] { return *hecho; });
    }

    EntornoAislado entorno;
    Runtime runtime_;
    std::unique_ptr<shell::Shell> shell_;
    std::unique_ptr<shell::AplicacionQt> app_;
    std::vector<RespuestaActualizar> respuestas;
    std::vector<std::function<void()>> cierres;
};

TEST_F(ConVentanaActualizar, LaRespuestaDeSuPaginaYElCierre) {
    const struct {
        const char* nombre;
        const char* accion;  // empty: the window is closed
        RespuestaActualizar esperado;
    } casos[] = {
        {"Actualizar ahora", "document.getElementById('actAceptar').click()", R::acepta},
        {"Más tarde", "document.getElementById('actMasTarde').click()", R::rechaza},
        {"Escape", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))", R::rechaza},
        {"closed", "", R::rechaza},
        {"later then accept", "actMasTarde.click(); actAceptar.click()", R::rechaza},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        respuestas.clear();
        cierres.clear();
        preguntar();
        if (*c.accion == '\0') {
            shell_->cerrar("actualizar");
        } else {
            ejecutar(pagina("actualizar"), c.accion);
        }
        ASSERT_TRUE(esperar([&] { return !respuestas.empty(); }));
        EXPECT_EQ(respuestas, std::vector<RespuestaActualizar>{c.esperado});
        // The flow closes the window; closing it after an answer changes nothing.
        ASSERT_TRUE(cierres.at(0));
        cierres[0]();
        ASSERT_TRUE(esperar([&] { return shell_->ventana("actualizar") == nullptr; }));
        EXPECT_EQ(respuestas.size(), 1u);
    }
}

// A server page cannot accept an update for the user, and a second question while one is open
// counts as "no" at once.
TEST_F(ConVentanaActualizar, SoloSuPaginaRespondeYUnaSegundaCuentaComoNo) {
    shell::OpcionesVentana o;
    o.etiqueta = "main";
    o.url = "index.html";
    ASSERT_TRUE(shell_->crear_ventana(o));
    ASSERT_TRUE(esperar_carga(pagina("main")));
    preguntar();
    std::vector<std::string> vistos;
    shell_->escuchar("actualizar-respuesta", [&](const shell::EventoPagina& e) { vistos.push_back(e.ventana); });
    ejecutar(pagina("main"), "window.quendra.emit('actualizar-respuesta', {acepta: true})");
    ASSERT_TRUE(esperar([&] { return vistos.size() == 1; }));
    EXPECT_TRUE(respuestas.empty());

    // The second question has no window of its own, and nothing of the first to close.
    std::optional<FinPregunta> segunda;
    preguntar_en_ventana(*shell_, "0.2.54", "0.2.52", [&](FinPregunta f) { segunda = std::move(f); });
    ASSERT_TRUE(segunda.has_value());
    EXPECT_EQ(segunda->respuesta, R::sin_ventana);
    EXPECT_FALSE(segunda->cerrar);
    EXPECT_EQ(evaluar(pagina("actualizar"), "document.getElementById('actNueva').textContent"), "\"0.2.53+1\"");

    // Payloads that are not the JSON true read as no.
    ejecutar(pagina("actualizar"), "window.quendra.emit('actualizar-respuesta', {acepta: 'true'})");
    ASSERT_TRUE(esperar([&] { return !respuestas.empty(); }));
    EXPECT_EQ(respuestas, std::vector<RespuestaActualizar>{R::rechaza});
}

// A question accepted and then closed by the person, and a later question's window under the same
// label: the first one's close leaves the later window alone.
TEST_F(ConVentanaActualizar, CadaPreguntaCierraSoloSuVentana) {
    preguntar();
    ejecutar(pagina("actualizar"), "document.getElementById('actAceptar').click()");
    ASSERT_TRUE(esperar([&] { return !respuestas.empty(); }));
    shell_->cerrar("actualizar");
    ASSERT_TRUE(esperar([&] { return shell_->ventana("actualizar") == nullptr; }));
    preguntar();
    cierres.at(0)();
    ASSERT_TRUE(tras_lo_pendiente());
    EXPECT_NE(shell_->ventana("actualizar"), nullptr);
    EXPECT_EQ(respuestas, std::vector<RespuestaActualizar>{R::acepta}) << "the later question is still open";
    ejecutar(pagina("actualizar"), "document.getElementById('actMasTarde').click()");
    ASSERT_TRUE(esperar([&] { return respuestas.size() == 2; }));
    cierres.at(1)();
    EXPECT_TRUE(esperar([&] { return shell_->ventana("actualizar") == nullptr; }));
}

// Two runs of the whole flow against an https server: while the watcher's question is open, a
// second run (the page's check) cannot build its window, which counts as "no" for that run alone.
// The first window stays, its run is still asking, and its own failed download closes it.
TEST_F(ConVentanaActualizar, UnaSegundaRondaNoCierraLaPreguntaDeLaPrimera) {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        entorno.poner(v, std::nullopt);
    }
    const ClavesMinisign claves = crear_claves(entorno.raiz() / "claves", "quendra");
    const MaterialTls tls = crear_material_tls(entorno.raiz() / "tls");
    DescargasHttps servidor(tls);
    // No package is served: accepting ends in a failed download.
    servidor.servir("/descargas/latest.json",
                    manifiesto_comun("90.0.0", "https://otro.example/" + nombre_paquete_prueba("90.0.0"), "Rg=="));
    escribir_fichero(entorno.config() / "config.json", "{\"servidor\":\"" + servidor.base() + "/\"}");
    AjustesActualizacion ajustes;
    ajustes.clave_publica = claves.publica;
    ajustes.autoridades = tls.autoridad;
    auto e = entorno_actualizacion(*shell_, *app_, contexto_compilacion(), ajustes, [](int) {});

    using Fin = std::expected<void, std::string>;
    const auto empezar = [&](VersionRechazada rechazada) {
        auto fin = std::make_shared<std::promise<Fin>>();
        runtime_.lanzar([this, e, rechazada, fin] {
            preguntar_actualizacion(*app_, e, rechazada, [fin](Fin r) { fin->set_value(std::move(r)); });
        });
        return fin->get_future();
    };
    const auto listo = [](std::future<Fin>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };

    auto del_vigilante = std::make_shared<std::optional<std::string>>();
    auto primera = empezar(del_vigilante);
    ASSERT_TRUE(esperar([&] {
        return pagina("actualizar") &&
               evaluar(pagina("actualizar"), "document.getElementById('actNueva')?.textContent === '90.0.0'") == "true";
    }));
    auto de_la_pagina = std::make_shared<std::optional<std::string>>();
    auto segunda = empezar(de_la_pagina);
    ASSERT_TRUE(esperar([&] { return listo(segunda); }));
    EXPECT_TRUE(segunda.get().has_value());
    ASSERT_TRUE(tras_lo_pendiente());
    EXPECT_NE(shell_->ventana("actualizar"), nullptr) << "the first run's window was closed";
    EXPECT_EQ(*de_la_pagina, std::optional<std::string>("90.0.0"));
    EXPECT_FALSE(del_vigilante->has_value());
    EXPECT_FALSE(listo(primera)) << "the first run no longer asks";

    ASSERT_NE(pagina("actualizar"), nullptr);
    ejecutar(pagina("actualizar"), "document.getElementById('actAceptar').click()");
    ASSERT_TRUE(esperar([&] { return listo(primera); }));
    const Fin r = primera.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("404"), std::string::npos) << r.error();
    EXPECT_FALSE(del_vigilante->has_value());
    EXPECT_TRUE(esperar([&] { return shell_->ventana("actualizar") == nullptr; }));
}

TEST_F(ConVentanaActualizar, ElProgresoLlegaASuPagina) {
    auto entorno_act = entorno_actualizacion(*shell_, *app_, contexto_compilacion(), {}, [](int) {});
    preguntar();
    ejecutar(pagina("actualizar"), "document.getElementById('actAceptar').click()");
    ASSERT_TRUE(esperar([&] { return !respuestas.empty(); }));
    EXPECT_EQ(respuestas, std::vector<RespuestaActualizar>{R::acepta});
    entorno_act->progreso(carga_progreso(1572864, 10485760));
    const std::string texto = "document.getElementById('actProgresoTexto').textContent";
    EXPECT_TRUE(esperar([&] {
        return evaluar(pagina("actualizar"), texto) == "\"Descargando actualización... 1,5 de 10,0 MB\"";
    })) << evaluar(pagina("actualizar"), texto);
    cierres.at(0)();
    EXPECT_TRUE(esperar([&] { return shell_->ventana("actualizar") == nullptr; }));
}

}  // namespace
}  // namespace quendra::pruebas
