// Setup's first window, the configuration window driven through its page, and the main window on a
// server: hidden close, monitor memory, maximised reopening. Real windows on a private display, the
// real dispatcher and the application's own pages.

#include <QWebEnginePage>

#include <gtest/gtest.h>
#include <httplib.h>

#include "soporte/escucha.h"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acciones/configuracion/configuracion.h"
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
        servidor_.Get(".*", [this, pagina](const httplib::Request& q, httplib::Response& r) {
            {
                std::lock_guard l(mutex_);
                pedidas_.push_back(q.path);
            }
            r.set_content(pagina, "text/html; charset=utf-8");
        });
        servidor_.set_keep_alive_max_count(1);
        puerto_ = servidor_.bind_to_any_port("127.0.0.2");
        if (puerto_ > 0) hilo_ = pruebas::escuchar_en_hilo(servidor_);
    }
    ~ServidorDocumental() {
        servidor_.stop();
        if (hilo_.joinable()) hilo_.join();
    }
    bool escucha() const { return puerto_ > 0; }
    std::string url(const std::string& ruta) const { return "http://127.0.0.2:" + std::to_string(puerto_) + ruta; }
    // The paths asked for so far, as the server decodes them.
    std::vector<std::string> pedidas() {
        std::lock_guard l(mutex_);
        return pedidas_;
    }

private:
    httplib::Server servidor_;
    std::mutex mutex_;
    std::vector<std::string> pedidas_;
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
    // Waits until the configuration page's script has filled the field and unlocked it; answers
    // the field's value as JSON.
    std::string campo_listo() {
        QWebEnginePage* p = pagina("configuracion");
        std::string valor;
        const bool listo = p && esperar([&] {
            valor = evaluar(p, "(function () { var c = document.getElementById('servidor'); "
                               "return c.value !== '' && !c.readOnly ? c.value : undefined; })()");
            return !valor.empty();
        });
        EXPECT_TRUE(listo);
        return valor;
    }
    // Types `escrita` into the configuration page as the user would (leaves the field as it is when
    // none) and presses "Continuar". Answers the error line's text, or none once the save has closed
    // the window.
    std::optional<std::string> enviar(const std::optional<std::string>& escrita) {
        QWebEnginePage* p = pagina("configuracion");
        if (!p) return "sin ventana de configuracion";
        std::string codigo = "document.getElementById('error').textContent = '';";
        if (escrita) {
            codigo += "var c = document.getElementById('servidor'); c.value = " + nlohmann::json(*escrita).dump() +
                      "; c.dispatchEvent(new Event('input', {bubbles: true}));";
        }
        ejecutar(p, codigo + "document.querySelector('#formulario button, #formulario [type=submit]').click();");
        std::optional<std::string> error;
        const bool respondida = esperar([&] {
            if (!armazon().ventana("configuracion")) return true;
            const auto texto = evaluar(pagina("configuracion"), "document.getElementById('error').textContent");
            if (texto.size() <= 2) return false;
            error = nlohmann::json::parse(texto).get<std::string>();
            return true;
        });
        if (!respondida) return "sin respuesta de la pagina";
        return error;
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

// The form a save stores is one the window layer loads, whatever character the user, password, path,
// query or fragment held: every printable ASCII character in each, and text outside ASCII.
TEST(FormaGuardada, LaVentanaCargaCadaDireccionQueSeGuarda) {
    std::vector<std::string> escritas = {"https://españa.example/ñ?ñ#ñ", "https://a.example/%", "https://a.example/%4"};
    for (char c = 0x20; c < 0x7F; ++c) {
        const std::string x(1, c);
        escritas.push_back("https://us" + x + "er:cla" + x + "ve@a.example/ru" + x + "ta?con" + x + "sulta#fra" + x + "g");
    }
    for (const auto& escrita : escritas) {
        SCOPED_TRACE(escrita);
        const auto d = analizar_direccion(escrita);
        ASSERT_TRUE(d.has_value()) << d.error();
        const std::string guardada = serializar_direccion_estricta(*d);
        EXPECT_TRUE(shell::direccion_de_ventana(guardada).isValid()) << guardada;
    }
}

// Each address typed into the form is either refused with the form's own text, nothing saved, or
// saved in a form on which the main window opens, then and on every later start.
TEST_F(ConAplicacion, CadaDireccionSeRechazaConElTextoDelFormularioOArrancaLaPrincipal) {
    const std::string no_valida = texto_url_no_valida();
    const struct {
        std::string escrita;
        std::string error;
    } rechazadas[] = {
        {"ftp://servidor.ejemplo/core", std::string(kTextoEsquemaNoValido)},
        {"servidor-sin-esquema", no_valida},
        {"https://ex ample.org/", no_valida},
        {"https://xn--zz.example/", no_valida},     // broken Punycode
        {"https://docs!.example/core", no_valida},  // a host the window layer does not take
        {"https://a..b.example/", no_valida},
    };
    arrancar();
    // An offered address fills the field at once (without it the page waits for its fallback).
    registrar_origen_web(app(), servidor.url("/"));
    campo_listo();
    for (const auto& c : rechazadas) {
        SCOPED_TRACE(c.escrita);
        EXPECT_EQ(enviar(c.escrita), c.error);
    }
    EXPECT_FALSE(fs::exists(carpeta() / "config.json"));
    EXPECT_NE(armazon().ventana("configuracion"), nullptr);
    EXPECT_EQ(armazon().ventana("main"), nullptr);
    parar();

    const std::string autoridad = servidor.url("").substr(std::string("http://").size());
    const struct {
        std::string escrita;
        std::string guardada;
        std::string pedida;  // the path the server gets, decoded; empty for a host that is not ours
    } guardadas[] = {
        {servidor.url("/core%"), servidor.url("/core%25"), "/core%"},
        {"  " + servidor.url("/a|b^c d?f=a|b#s^1") + " ", servidor.url("/a%7Cb%5Ec%20d?f=a%7Cb#s%5E1"), "/a|b^c d"},
        {"http://usuario:cl%ve@" + autoridad + "/inicio", "http://usuario:cl%25ve@" + autoridad + "/inicio", "/inicio"},
        {"https://españa.example/core", "https://xn--espaa-rta.example/core", ""},
    };
    for (const auto& c : guardadas) {
        SCOPED_TRACE(c.escrita);
        fs::remove(carpeta() / "config.json");
        terminado = -1;
        arrancar();
        registrar_origen_web(app(), servidor.url("/"));
        campo_listo();
        ASSERT_EQ(enviar(c.escrita), std::nullopt);
        EXPECT_EQ(leer_fichero(carpeta() / "config.json"), R"({"servidor":)" + nlohmann::json(c.guardada).dump() + "}");
        ASSERT_NE(armazon().ventana("main"), nullptr);
        EXPECT_EQ(terminado, -1);
        parar();

        // A later start opens the main window on it straight away.
        arrancar();
        EXPECT_EQ(armazon().ventana("configuracion"), nullptr);
        ASSERT_NE(armazon().ventana("main"), nullptr);
        EXPECT_EQ(pagina("main")->requestedUrl().toString(QUrl::FullyEncoded).toStdString(), c.guardada);
        if (!c.pedida.empty()) {
            EXPECT_TRUE(en_el_servidor("main"));
            const auto pedidas = servidor.pedidas();
            EXPECT_NE(std::find(pedidas.begin(), pedidas.end(), c.pedida), pedidas.end());
        }
        parar();
    }
}

// A "config.json" written by hand with an address the main window refuses does not stop the start:
// the configuration window opens with that address in its field, and "Continuar" saves it in a form
// that opens the main window, or says why it cannot.
TEST_F(ConAplicacion, UnaDireccionGuardadaQueLaVentanaNoAdmiteAbreLaConfiguracion) {
    const std::string autoridad = servidor.url("").substr(std::string("http://").size());
    const struct {
        std::string guardada;
        std::optional<std::string> tras_continuar;  // "config.json" afterwards; none: refused
    } casos[] = {
        {servidor.url("/core%"), servidor.url("/core%25")},
        {" " + servidor.url("/inicio") + " ", servidor.url("/inicio")},
        {"http:" + autoridad + "/inicio", servidor.url("/inicio")},
        {"https://docs!.example/core", std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.guardada);
        const std::string fichero = R"({"servidor":)" + nlohmann::json(c.guardada).dump() + "}";
        escribir_fichero(carpeta() / "config.json", fichero);
        terminado = -1;
        arrancar();
        EXPECT_EQ(armazon().ventana("main"), nullptr);
        ASSERT_NE(armazon().ventana("configuracion"), nullptr);
        EXPECT_EQ(campo_listo(), nlohmann::json(c.guardada).dump());

        const auto error = enviar(std::nullopt);
        if (c.tras_continuar) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(leer_fichero(carpeta() / "config.json"),
                      R"({"servidor":)" + nlohmann::json(*c.tras_continuar).dump() + "}");
            ASSERT_NE(armazon().ventana("main"), nullptr);
            EXPECT_TRUE(en_el_servidor("main"));
        } else {
            EXPECT_EQ(error, texto_url_no_valida());
            EXPECT_EQ(leer_fichero(carpeta() / "config.json"), fichero);
            // Closed without a save, it ends the application, as on a first start.
            armazon().cerrar("configuracion");
            EXPECT_TRUE(esperar([&] { return terminado == 0; }));
        }
        parar();
    }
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

TEST_F(ConAplicacion, UnaVentanaConEstadoVuelveComoSeGuardoAlCrearse) {
    auto abrir = [this](const char* etiqueta, bool redimensionable) {
        shell::OpcionesVentana o;
        o.etiqueta = etiqueta;
        o.url = "about:blank";
        o.titulo = etiqueta;
        o.ancho = 400;
        o.alto = 300;
        o.centrada = true;
        o.redimensionable = redimensionable;
        return armazon().crear_ventana(o);
    };
    using Par = std::optional<std::pair<int, int>>;
    const fs::path fichero = carpeta() / std::string(kFicheroEstadoVentanas);

    // A first run: the user moves (and resizes) two tracked windows; the save before an exit keeps them.
    arrancar();
    ASSERT_TRUE(abrir("actualizar", true));
    ASSERT_TRUE(abrir("confirmar-3", false));
    ASSERT_TRUE(armazon().redimensionar("actualizar", 520, 360));
    ASSERT_TRUE(armazon().mover("actualizar", 60, 50));
    ASSERT_TRUE(armazon().mover("confirmar-3", 150, 120));
    ASSERT_TRUE(esperar([&] {
        return armazon().posicion_exterior("actualizar") == Par(std::pair{60, 50}) &&
               armazon().posicion_exterior("confirmar-3") == Par(std::pair{150, 120});
    }));
    guardar_estado_ventanas(armazon(), app());
    parar();

    auto estados = leer_estados(leer_fichero(fichero));
    ASSERT_TRUE(estados.contains("actualizar") && estados.contains("confirmar-3")) << leer_fichero(fichero);
    const EstadoVentana actualizar = estados.at("actualizar");
    const EstadoVentana confirmar = estados.at("confirmar-3");
    EXPECT_EQ(std::pair(actualizar.x, actualizar.y), std::pair(60, 50));
    // States the windows could not have saved themselves: an excluded window's, and one left on a
    // monitor that is gone.
    estados["chat"] = {70, 80, 640, 480, false, true, true, false};
    estados["confirmar-4"] = {20000, 20000, 440, 250, false, true, true, false};
    // A damaged file: a question without its frame, maximised and full screen.
    estados["confirmar-5"] = {100, 100, 440, 250, true, true, false, true};
    escribir_fichero(fichero, escribir_estados(estados));

    // The next run makes the same windows with their usual settings.
    arrancar();
    const std::pair<const char*, bool> ventanas[] = {
        {"actualizar", true}, {"confirmar-3", false}, {"chat", true}, {"confirmar-4", false}, {"confirmar-5", false}};
    for (const auto& [etiqueta, redimensionable] : ventanas) {
        ASSERT_TRUE(abrir(etiqueta, redimensionable)) << etiqueta;
        ASSERT_TRUE(esperar([&] { return armazon().ventana(etiqueta)->isVisible(); })) << etiqueta;
    }
    EXPECT_TRUE(esperar([&] {
        return armazon().posicion_exterior("actualizar") == Par(std::pair{actualizar.x, actualizar.y}) &&
               armazon().posicion_exterior("confirmar-3") == Par(std::pair{confirmar.x, confirmar.y});
    }));
    EXPECT_EQ(armazon().tamano_interior("actualizar"), Par(std::pair{actualizar.ancho, actualizar.alto}));
    EXPECT_EQ(armazon().tamano_interior("confirmar-3"), Par(std::pair{confirmar.ancho, confirmar.alto}));
    EXPECT_FALSE(armazon().ventana("actualizar")->isMaximized());

    // An excluded window keeps what it was made with.
    const double escala = armazon().ventana("chat")->devicePixelRatioF();
    EXPECT_EQ(armazon().tamano_interior("chat"),
              Par(std::pair{static_cast<int>(400 * escala), static_cast<int>(300 * escala)}));
    EXPECT_NE(armazon().posicion_exterior("chat"), Par(std::pair{70, 80}));
    // A saved place no monitor shows is not used: the window stays where it placed itself, on screen.
    const auto monitor = armazon().monitor_principal();
    ASSERT_TRUE(monitor);
    const auto lejos = armazon().posicion_exterior("confirmar-4");
    ASSERT_TRUE(lejos);
    EXPECT_TRUE(lejos->first >= monitor->x && lejos->first < monitor->x + monitor->ancho &&
                lejos->second >= monitor->y && lejos->second < monitor->y + monitor->alto)
        << lejos->first << "," << lejos->second;
    // A saved state never leaves a window without the title bar it is taken hold of by, nor makes
    // a question of fixed size cover the screen.
    shell::VentanaWeb* danada = armazon().ventana("confirmar-5");
    EXPECT_FALSE(danada->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(danada->isFullScreen());
    EXPECT_FALSE(danada->isMaximized());
}

}  // namespace
}  // namespace quendra::pruebas
