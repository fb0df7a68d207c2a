// Setup's first window, the configuration window driven through its page, and the main window on a
// server: hidden close, monitor memory, maximised reopening. Real windows on a private display, the
// real dispatcher and the application's own pages.

#include <QWebEnginePage>

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "acciones/configuracion/sugerencia.h"
#include "app/ventanas/estado_ventanas.h"
#include "app/arranque/runtime.h"
#include "app/arranque/setup.h"
#include "app/ventanas/ventana_principal.h"
#include "comandos/despachador.h"
#include "entorno_qt.h"
#include "plataforma/rutas.h"
#include "shell/aplicacion_qt.h"
#include "shell/shell.h"
#include "shell/ventana.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

// A document server stand-in on a loopback address that is not "localhost" nor 127.0.0.1 (those
// never count as a configured server).
class ServidorDocumental {
public:
    ServidorDocumental() {
        const char* pagina = "<!DOCTYPE html><html><head><title>servidor de prueba</title></head>"
                             "<body><p>documentos</p></body></html>";
        for (const char* ruta : {"/inicio", "/core"}) {
            servidor_.Get(ruta, [pagina](const httplib::Request&, httplib::Response& r) {
                r.set_content(pagina, "text/html; charset=utf-8");
            });
        }
        servidor_.set_keep_alive_max_count(1);
        puerto_ = servidor_.bind_to_any_port("127.0.0.2");
        if (puerto_ > 0) hilo_ = std::thread([this] { servidor_.listen_after_bind(); });
    }
    ~ServidorDocumental() {
        servidor_.stop();
        if (hilo_.joinable()) hilo_.join();
    }
    bool escucha() const { return puerto_ > 0; }
    std::string url(const std::string& ruta) const { return "http://127.0.0.2:" + std::to_string(puerto_) + ruta; }

private:
    httplib::Server servidor_;
    std::thread hilo_;
    int puerto_ = -1;
};

class ConAplicacion : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(servidor.escucha()); }
    void TearDown() override { parar(); }

    // What the program's start does: shell, handle, runtime, then setup.
    void arrancar() {
        runtime_ = std::make_unique<Runtime>();
        shell::OpcionesShell o;
        o.contexto = &contexto_compilacion();
        o.despachar = [this](LlamadaComando l) { return despachar_comando(*app_, std::move(l)); };
        shell_ = std::make_unique<shell::Shell>(std::move(o));
        app_ = std::make_unique<shell::AplicacionQt>(
            *shell_, carpeta_aplicacion(),
            shell::LanzadoresTareas{[this](std::function<void()> t) { runtime_->lanzar(std::move(t)); },
                                    [this](std::function<void()> t) { runtime_->lanzar_bloqueante(std::move(t)); }});
        auto r = setup(*shell_, *app_, contexto_compilacion(), [this](int codigo) { terminado = codigo; });
        ASSERT_TRUE(r) << r.error();
    }
    void parar() {
        // As the program ends: tasks first, then the windows (whose listeners still reach the handle),
        // then the handle.
        if (runtime_) runtime_->detener();
        shell_.reset();
        app_.reset();
        runtime_.reset();
    }

    shell::Shell& armazon() { return *shell_; }
    shell::AplicacionQt& app() { return *app_; }
    fs::path carpeta() const { return carpeta_aplicacion(); }
    QWebEnginePage* pagina(const char* etiqueta) {
        shell::VentanaWeb* v = armazon().ventana(etiqueta);
        return v ? v->pagina() : nullptr;
    }
    // Waits until the window's page is the server's page.
    bool en_el_servidor(const char* etiqueta) {
        QWebEnginePage* p = pagina(etiqueta);
        return p && esperar([&] { return evaluar(p, "document.title") == "\"servidor de prueba\""; });
    }

    EntornoAislado entorno;
    ServidorDocumental servidor;
    int terminado = -1;

private:
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<shell::Shell> shell_;
    std::unique_ptr<shell::AplicacionQt> app_;
};

TEST_F(ConAplicacion, PrimerArranqueGuardaDesdeLaPaginaYAbreLaPrincipal) {
    arrancar();
    ASSERT_NE(armazon().ventana("configuracion"), nullptr);
    EXPECT_EQ(armazon().ventana("main"), nullptr);
    QWebEnginePage* p = pagina("configuracion");
    ASSERT_TRUE(esperar([&] { return evaluar(p, "document.title") == "\"Quendra Dazo - Configuración\""; }));

    // The server's page offers its address through the beacon; the page's polling picks it up.
    ASSERT_TRUE(registrar_origen_web(app(), servidor.url("/documentos/lista")));
    ASSERT_TRUE(esperar([&] {
        return evaluar(p, "[document.getElementById('servidor').value, document.getElementById('servidor').readOnly]") ==
               "[\"" + servidor.url("/core") + "\",false]";
    }));

    // The user types another address (blanks around it) and saves.
    ejecutar(p, "var c = document.getElementById('servidor'); c.value = '  " + servidor.url("/inicio") +
                    "  '; c.dispatchEvent(new Event('input', {bubbles: true}));"
                    "document.querySelector('#formulario button, #formulario [type=submit]').click();");

    ASSERT_TRUE(esperar([&] { return armazon().ventana("configuracion") == nullptr; }));
    EXPECT_EQ(leer_fichero(carpeta() / "config.json"), R"({"servidor":")" + servidor.url("/inicio") + "\"}");
    ASSERT_NE(armazon().ventana("main"), nullptr);
    EXPECT_TRUE(armazon().ventana("main")->isVisible());
    EXPECT_TRUE(en_el_servidor("main"));
    EXPECT_EQ(terminado, -1) << "a save must not end the application";
}

TEST_F(ConAplicacion, UnaDireccionRechazadaSeMuestraYNoSeGuarda) {
    arrancar();
    QWebEnginePage* p = pagina("configuracion");
    ASSERT_NE(p, nullptr);
    // Wait until the page's script has filled the field (a suggestion, or the example address).
    ASSERT_TRUE(esperar([&] {
        return evaluar(p, "(function () { var c = document.getElementById('servidor'); "
                          "return c.value !== '' && !c.readOnly; })()") == "true";
    }));
    const struct {
        const char* escrita;
        const char* error_empieza;
    } casos[] = {
        {"ftp://servidor.ejemplo/core", "La URL debe empezar por http:// o https://"},
        {"servidor-sin-esquema", "Escribe una URL válida (ej. "},
    };
    for (const auto& c : casos) {
        ejecutar(p, std::string("document.getElementById('error').textContent = '';"
                                "var c = document.getElementById('servidor'); c.value = '") +
                        c.escrita +
                        "'; c.dispatchEvent(new Event('input', {bubbles: true}));"
                        "document.querySelector('#formulario button, #formulario [type=submit]').click();");
        std::string error;
        ASSERT_TRUE(esperar([&] {
            error = evaluar(p, "document.getElementById('error').textContent");
            return error.size() > 2;
        })) << c.escrita;
        EXPECT_EQ(error.rfind(std::string("\"") + c.error_empieza, 0), 0u) << error;
    }
    EXPECT_FALSE(fs::exists(carpeta() / "config.json"));
    EXPECT_NE(armazon().ventana("configuracion"), nullptr);
    EXPECT_EQ(armazon().ventana("main"), nullptr);
}

TEST_F(ConAplicacion, CerrarLaConfiguracionSinServidorTerminaYConServidorNo) {
    arrancar();
    armazon().cerrar("configuracion");
    ASSERT_TRUE(esperar([&] { return terminado == 0; }));
    parar();

    // A server saved meanwhile (the window's own save, or another path) keeps the application alive.
    terminado = -1;
    arrancar();
    escribir_fichero(carpeta() / "config.json", R"({"servidor":")" + servidor.url("/inicio") + "\"}");
    armazon().cerrar("configuracion");
    ASSERT_TRUE(esperar([&] { return armazon().ventana("configuracion") == nullptr; }));
    EXPECT_EQ(terminado, -1);
}

TEST_F(ConAplicacion, ArranqueConfiguradoAbreLaPrincipalYCerrarlaLaOculta) {
    escribir_fichero(carpeta() / "config.json", R"({"servidor":")" + servidor.url("/inicio") + "\"}");
    arrancar();
    EXPECT_EQ(armazon().ventana("configuracion"), nullptr);
    ASSERT_NE(armazon().ventana("main"), nullptr);
    ASSERT_TRUE(en_el_servidor("main"));
    EXPECT_TRUE(armazon().ventana("main")->isVisible());

    // No context menu of the engine, except on what the user types into.
    EXPECT_EQ(evaluar(pagina("main"),
                      "(function () { function menu(el) { var e = new MouseEvent('contextmenu', {bubbles: true, "
                      "cancelable: true}); el.dispatchEvent(e); return e.defaultPrevented; }"
                      "var i = document.createElement('input'); document.body.appendChild(i);"
                      "var d = document.createElement('div'); d.setAttribute('contenteditable', 'true');"
                      "document.body.appendChild(d);"
                      "return [menu(document.body), menu(i), menu(d)]; })()"),
              "[true,false,false]");

    // A preview window open at the time goes with it.
    shell::OpcionesVentana vista;
    vista.etiqueta = "vista-previa";
    vista.url = "about:blank";
    ASSERT_TRUE(armazon().crear_ventana(vista));

    armazon().cerrar("main");
    ASSERT_TRUE(esperar([&] { return armazon().ventana("vista-previa") == nullptr; }));
    ASSERT_NE(armazon().ventana("main"), nullptr) << "closing only hides the main window";
    EXPECT_FALSE(armazon().ventana("main")->isVisible());
    EXPECT_EQ(leer_fichero(carpeta() / "monitor.json"), R"({"maximizada":false,"x":0,"y":0})");
    EXPECT_EQ(terminado, -1);
}

TEST_F(ConAplicacion, UnaPrincipalMaximizadaSeReabreMaximizada) {
    escribir_fichero(carpeta() / "config.json", R"({"servidor":")" + servidor.url("/inicio") + "\"}");
    arrancar();
    ASSERT_TRUE(armazon().maximizar("main"));
    ASSERT_TRUE(esperar([&] { return armazon().ventana("main")->isMaximized(); }));
    armazon().cerrar("main");
    ASSERT_TRUE(esperar([&] { return !armazon().ventana("main")->isVisible(); }));
    EXPECT_EQ(leer_fichero(carpeta() / "monitor.json"), R"({"maximizada":true,"x":0,"y":0})");

    // The save before an exit keeps the window state too (everything but visibility).
    guardar_estado_ventanas(armazon(), app());
    const auto estados = leer_estados(leer_fichero(carpeta() / std::string(kFicheroEstadoVentanas)));
    ASSERT_TRUE(estados.contains("main"));
    EXPECT_TRUE(estados.at("main").maximizada);
    parar();

    // Only the monitor memory remains: it alone reopens the window maximised on its monitor.
    fs::remove(carpeta() / std::string(kFicheroEstadoVentanas));
    arrancar();
    ASSERT_TRUE(esperar([&] {
        auto* v = armazon().ventana("main");
        return v && v->isVisible() && v->isMaximized();
    }));
    parar();

    // A monitor that is gone (or a window that was not maximised) reopens it normal.
    for (const char* monitor : {R"({"maximizada":true,"x":1920,"y":0})", R"({"maximizada":false,"x":0,"y":0})"}) {
        escribir_fichero(carpeta() / "monitor.json", monitor);
        arrancar();
        // The restore is done when setup returns: the window's state is final before it shows.
        ASSERT_NE(armazon().ventana("main"), nullptr);
        EXPECT_FALSE(armazon().ventana("main")->isMaximized()) << monitor;
        parar();
    }
}

}  // namespace
}  // namespace quendra::pruebas
