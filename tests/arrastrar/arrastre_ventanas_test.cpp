// A real drag-out on a private display: a local page in a real window asks for the drag while the
// mouse button is down over it (xdotool plays the user's hand), the document comes from the fake
// server, and the files are dropped on a drop target that is a program of its own. "arrastre-fin"
// tells the page whether the target took them.

#include <QWebEnginePage>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acciones/abrir/parametros.h"
#include "app/arranque/runtime.h"
#include "comandos/despachador.h"
#include "entorno_qt.h"
#include "plataforma/procesos.h"
#include "plataforma/rutas.h"
#include "servidor/servidor_prueba.h"
#include "shell/aplicacion_qt.h"
#include "shell/shell.h"
#include "shell/ventana.h"
#include "soporte/entorno.h"
#include "soporte/espera.h"
#include "soporte/origenes.h"
#include "soporte/pantalla.h"
#include "soporte/programa.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

std::string primera(const std::set<std::string>& ventanas) { return ventanas.empty() ? std::string() : *ventanas.begin(); }

std::string xdotool(const std::vector<std::string>& args) {
    OrdenPrograma o;
    o.programa = "xdotool";
    o.argumentos = args;
    o.limite = std::chrono::seconds(30);
    const auto r = ejecutar_programa(o);
    if (!r) return {};
    std::string s = r->salida;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::vector<std::string> lineas(const fs::path& ruta) {
    std::vector<std::string> r;
    std::ifstream f(ruta);
    for (std::string l; std::getline(f, l);) r.push_back(l);
    return r;
}

std::size_t contar(const fs::path& ruta, const std::string& linea) {
    std::size_t n = 0;
    for (const auto& l : lineas(ruta)) n += l == linea;
    return n;
}

class ArrastreReal : public ConEntornoAislado {
protected:
    void SetUp() override {
        servidor.anadir_usuario("ana", "t-ana");
        servidor.anadir_documento("5", "hola arrastre");
        runtime_ = std::make_unique<Runtime>();
        shell::OpcionesShell o;
        o.contexto = &contexto_pruebas();
        o.despachar = [this](LlamadaComando l) { return despachar_comando(*app_, std::move(l)); };
        shell_ = std::make_unique<shell::Shell>(std::move(o));
        app_ = std::make_unique<shell::AplicacionQt>(
            *shell_, carpeta_aplicacion(),
            shell::LanzadoresTareas{[this](std::function<void()> t) { runtime_->lanzar(std::move(t)); },
                                    [this](std::function<void()> t) { runtime_->lanzar_bloqueante(std::move(t)); }});
        // The fake server is one a page may name, as start-up admits the table's origins.
        admitir_origenes(estado_abrir_, {servidor.base()});
        app_->registrar_estado_abrir(estado_abrir_);
    }
    void TearDown() override {
        runtime_->detener();
        shell_.reset();
        app_.reset();
        runtime_.reset();
    }

    // The drop target, shown and ready; answers its X window.
    std::string abrir_receptor(bool rechazar) {
        std::vector<std::string> args{registro.string()};
        if (rechazar) args.emplace_back("--rechazar");
        receptor_ = std::make_unique<Programa>(entorno, QUENDRA_RECEPTOR, args);
        EXPECT_TRUE(receptor_->esperar([&] { return contar(registro, "listo") == 1; }));
        return primera(buscar_ventanas({"--sync", "--onlyvisible", "--name", "^receptor-arrastre$"}));
    }

    // The page in its window, listening to the drag-out's events; answers its X window.
    std::string abrir_pagina() {
        shell::OpcionesVentana o;
        o.etiqueta = "main";
        o.url = "index.html";
        o.titulo = "origen-arrastre";
        o.ancho = 480;
        o.alto = 320;
        auto r = shell_->crear_ventana(o);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        pagina_ = shell_->ventana("main")->pagina();
        EXPECT_TRUE(esperar_carga(pagina_));
        ejecutar(pagina_, "window.__ev = []; window.__oyentes = 0;"
                          "['arrastre-preparado', 'arrastre-iniciado', 'arrastre-fin'].forEach(function (n) {"
                          "  window.quendra.listen(n, function (e) { window.__ev.push([e.event, e.payload]); })"
                          "    .then(function () { window.__oyentes += 1; });"
                          "});");
        EXPECT_TRUE(esperar([&] { return evaluar(pagina_, "window.__oyentes") == "3"; }));
        return primera(buscar_ventanas({"--sync", "--onlyvisible", "--name", "^origen-arrastre$"}));
    }

    // The user's hand: holds the button down over the page, asks for the drag, then carries the
    // pointer over the target, moving until the target has seen the drag (and, when it takes drops,
    // until it has answered a second position, so that its acceptance has reached the drag), and
    // lets go. Answers the page's events.
    nlohmann::json arrastrar(const std::string& origen, const std::string& destino, bool esperar_aceptacion) {
        xdotool({"mousemove", "--window", origen, "240", "160"});
        xdotool({"mousedown", "1"});
        std::atomic<bool> soltado{false};
        std::thread mano([&] {
            bool dentro = false;
            esperar_condicion([&] {
                xdotool({"mousemove", "--window", destino, dentro ? "120" : "100", dentro ? "120" : "100"});
                dentro = !dentro;
                return contar(registro, "entra") > 0;
            });
            if (esperar_aceptacion) {
                for (const char* p : {"130", "140"}) {
                    const auto antes = contar(registro, "mueve");
                    xdotool({"mousemove", "--window", destino, p, p});
                    esperar_condicion([&] { return contar(registro, "mueve") > antes; });
                }
            }
            xdotool({"mouseup", "1"});
            soltado = true;
        });
        const std::string ficheros = R"([{"c": "5", "r": "hola.txt", "t": 13, "m": 0}])";
        ejecutar(pagina_, "window.__r = null; window.quendra.invoke('arrastre_nativo', {servidor: '" + servidor.base() +
                              "', token: 't-ana', ficheros: " + ficheros +
                              "}).then(function (v) { window.__r = {ok: v}; }, function (e) { window.__r = {error: e}; });");
        const bool fin = esperar([&] {
            return evaluar(pagina_, "window.__ev.some(function (e) { return e[0] === 'arrastre-fin'; })") == "true";
        });
        if (!soltado) xdotool({"mouseup", "1"});
        mano.join();
        EXPECT_TRUE(fin);
        EXPECT_EQ(evaluar(pagina_, "window.__r"), R"({"ok":null})");
        return nlohmann::json::parse(evaluar(pagina_, "window.__ev"));
    }

    // The whole road: the target, the page, the drag; answers the page's events.
    nlohmann::json arrastrar_hasta_el_receptor(bool rechazar) {
        const std::string destino = abrir_receptor(rechazar);
        const std::string origen = abrir_pagina();
        if (destino.empty() || origen.empty()) {
            ADD_FAILURE() << "sin ventanas: " << destino << " " << origen;
            return {};
        }
        return arrastrar(origen, destino, !rechazar);
    }

    fs::path fichero() const {
        const auto base = base_temporal();
        // A loopback server is never the configured one: its folder carries its mark.
        return base ? *base / "quendra-arrastre" / ("5-0" + marca_servidor(servidor.base())) / "hola.txt" : fs::path();
    }

    ServidorPrueba servidor;
    EstadoAbrir estado_abrir_;
    fs::path registro = entorno.raiz() / "receptor.log";

private:
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<shell::Shell> shell_;
    std::unique_ptr<shell::AplicacionQt> app_;
    std::unique_ptr<Programa> receptor_;
    QWebEnginePage* pagina_ = nullptr;
};

// The events the page gets for a drag onto a target that takes the files or refuses them.
nlohmann::json eventos_esperados(bool aceptado) {
    auto ev = nlohmann::json::parse(R"([["arrastre-preparado", null], ["arrastre-iniciado", null],
        ["arrastre-fin", {"preparado": true, "iniciado": true, "aceptado": true, "error": ""}]])");
    ev[2][1]["aceptado"] = aceptado;
    return ev;
}

TEST_F(ArrastreReal, ElDestinoRecibeLosFicherosYElFinLoDice) {
    EXPECT_EQ(arrastrar_hasta_el_receptor(false), eventos_esperados(true));
    EXPECT_EQ(contar(registro, "suelta " + fichero().string() + " hola arrastre"), 1u);
}

TEST_F(ArrastreReal, UnDestinoQueRechazaDejaElArrastreSinAceptar) {
    EXPECT_EQ(arrastrar_hasta_el_receptor(true), eventos_esperados(false));
    for (const auto& l : lineas(registro)) EXPECT_FALSE(l.starts_with("suelta")) << l;
    EXPECT_TRUE(fs::exists(fichero()));
}

}  // namespace
}  // namespace quendra::pruebas
