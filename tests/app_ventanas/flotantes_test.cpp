// The chat and preview windows as real windows under a window manager: opened through the commands
// on the server's pages, remembering their place and pin across a close, the preview's context-menu
// script in the main frame only, and which of them comes back or goes with the main window.

#include <QWebEnginePage>
#include <QWindow>

#include <gtest/gtest.h>
#include <httplib.h>

#include "soporte/escucha.h"

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acciones/vista_previa/vista_previa.h"
#include "app/arranque/runtime.h"
#include "app/ventanas/ventana_principal.h"
#include "app/ventanas/ventanas_flotantes.h"
#include "comandos/despachador.h"
#include "entorno_qt.h"
#include "plataforma/procesos.h"
#include "plataforma/rutas.h"
#include "shell/aplicacion_qt.h"
#include "shell/shell.h"
#include "shell/ventana.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

// The document server's pages on a loopback address that counts as a configured server.
class PaginasServidor {
public:
    PaginasServidor() {
        servidor_.Get(".*", [this](const httplib::Request& q, httplib::Response& r) {
            {
                std::lock_guard l(mutex_);
                pedidas_.push_back(q.path);
            }
            r.set_content("<!DOCTYPE html><html><head><title>" + q.path + "</title></head><body><p>pagina</p></body></html>",
                          "text/html; charset=utf-8");
        });
        puerto_ = servidor_.bind_to_any_port("127.0.0.2");
        if (puerto_ > 0) hilo_ = pruebas::escuchar_en_hilo(servidor_);
    }
    ~PaginasServidor() {
        servidor_.stop();
        if (hilo_.joinable()) hilo_.join();
    }
    bool escucha() const { return puerto_ > 0; }
    std::string url(const std::string& ruta) const { return "http://127.0.0.2:" + std::to_string(puerto_) + ruta; }

private:
    httplib::Server servidor_;
    std::mutex mutex_;
    std::vector<std::string> pedidas_;
    std::thread hilo_;
    int puerto_ = -1;
};

class ConFlotantes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(servidor.escucha());
        escribir_fichero(carpeta_aplicacion() / "config.json", R"({"servidor":")" + servidor.url("/core") + "\"}");
        runtime_ = std::make_unique<Runtime>();
        shell::OpcionesShell o;
        o.contexto = &contexto_compilacion();
        o.despachar = [this](LlamadaComando l) { return despachar_comando(*app_, std::move(l)); };
        shell_ = std::make_unique<shell::Shell>(std::move(o));
        app_ = std::make_unique<shell::AplicacionQt>(
            *shell_, carpeta_aplicacion(),
            shell::LanzadoresTareas{[this](std::function<void()> t) { runtime_->lanzar(std::move(t)); },
                                    [this](std::function<void()> t) { runtime_->lanzar_bloqueante(std::move(t)); }});
        app_->registrar_estado_vista_previa(estado_);
        app_->fijar_ventanas_flotantes(std::make_shared<const VentanasFlotantes>(ventanas_flotantes_de(*shell_)));
    }
    void TearDown() override {
        runtime_->detener();
        shell_.reset();
        app_.reset();
        runtime_.reset();
    }

    // A command as a page of the main window calls it; its reply once it has come ("ok:..."/"err:...").
    std::string orden(const std::string& nombre, const std::string& args = "{}") {
        auto r = std::make_shared<std::optional<std::string>>();
        LlamadaComando l{nombre, args, "main", "quendra-app://localhost", [r](RespuestaComando x) {
                             if (auto* e = std::get_if<RespuestaExito>(&x)) {
                                 *r = "ok:" + e->json;
                             } else if (auto* f = std::get_if<RespuestaError>(&x)) {
                                 *r = "err:" + f->texto;
                             }
                         }};
        EXPECT_TRUE(despachar_comando(*app_, std::move(l)));
        // The reply comes through the main thread (posted there): the loop runs while it is awaited.
        EXPECT_TRUE(esperar([&] { return r->has_value(); })) << nombre;
        return r->value_or("sin respuesta");
    }
    shell::VentanaWeb* ventana(const char* etiqueta) { return shell_->ventana(etiqueta); }
    bool pagina_cargada(const char* etiqueta, const std::string& titulo) {
        return esperar([&] {
            auto* v = ventana(etiqueta);
            return v && evaluar(v->pagina(), "document.readyState === 'complete' && document.title") ==
                            "\"" + titulo + "\"";
        });
    }
    // The window manager's word on "above": what the user sees, not just our flag.
    bool encima_segun_gestor(shell::VentanaWeb* v) {
        OrdenPrograma o;
        o.programa = "xprop";
        o.argumentos = {"-id", std::to_string(v->winId()), "_NET_WM_STATE"};
        const auto r = ejecutar_programa(o);
        return r && r->salida.find("_NET_WM_STATE_ABOVE") != std::string::npos;
    }
    std::string fichero(const char* nombre) { return leer_fichero(carpeta_aplicacion() / nombre); }

    EntornoAislado entorno;
    PaginasServidor servidor;
    EstadoVistaPrevia estado_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<shell::Shell> shell_;
    std::unique_ptr<shell::AplicacionQt> app_;
};

using Par = std::optional<std::pair<int, int>>;

TEST_F(ConFlotantes, LaVistaPreviaRecuerdaSuSitioYSuPin) {
    EXPECT_EQ(orden("vista_previa_estado"), R"(ok:{"abierta":false,"pin":false})");
    ASSERT_EQ(orden("vista_previa_abrir"), "ok:null");
    // Opening answers once its window work is done: the window is there, shown, on the server's page.
    shell::VentanaWeb* v = ventana("vista-previa");
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(v->windowTitle().toStdString(), "Vista previa");
    EXPECT_EQ(v->minimumSize(), QSize(320, 240));
    ASSERT_TRUE(pagina_cargada("vista-previa", "/vista-ventana.html"));

    // The engine's menu is blocked in the page itself, and only there: not in its inner frames.
    EXPECT_EQ(evaluar(v->pagina(),
                      "(function () { function menu(d, el) { var e = new MouseEvent('contextmenu', {bubbles: true, "
                      "cancelable: true}); el.dispatchEvent(e); return e.defaultPrevented; }"
                      "var i = document.createElement('input'); document.body.appendChild(i);"
                      "return [menu(document, document.body), menu(document, i)]; })()"),
              "[true,true]");
    ejecutar(v->pagina(), "var f = document.createElement('iframe'); f.id = 'marco'; f.src = '/marco.html';"
                          "document.body.appendChild(f);");
    ASSERT_TRUE(esperar([&] {
        return evaluar(v->pagina(), "(function () { var d = document.getElementById('marco').contentDocument;"
                                    "return d && d.readyState === 'complete' && d.title; })()") == "\"/marco.html\"";
    }));
    EXPECT_EQ(evaluar(v->pagina(), "(function () { var d = document.getElementById('marco').contentDocument;"
                                   "var e = new d.defaultView.MouseEvent('contextmenu', {bubbles: true, "
                                   "cancelable: true}); d.body.dispatchEvent(e); return e.defaultPrevented; })()"),
              "false");

    // The user places it; the page pins it.
    ASSERT_TRUE(shell_->redimensionar("vista-previa", 500, 400));
    ASSERT_TRUE(shell_->mover("vista-previa", 100, 120));
    ASSERT_TRUE(esperar([&] {
        return shell_->posicion_exterior("vista-previa") == Par(std::pair{100, 120}) &&
               shell_->tamano_interior("vista-previa") == Par(std::pair{500, 400});
    }));
    ASSERT_EQ(orden("vista_previa_pin", R"({"encima":true})"), "ok:null");
    EXPECT_TRUE(esperar([&] { return encima_segun_gestor(v); }));
    EXPECT_TRUE(v->isVisible()) << "pinning does not hide the window";
    EXPECT_EQ(orden("vista_previa_estado"), R"(ok:{"abierta":true,"pin":true})");

    // The user closes it: its place is written.
    shell_->cerrar("vista-previa");
    ASSERT_TRUE(esperar([&] { return ventana("vista-previa") == nullptr; }));
    EXPECT_EQ(fichero("vista_previa.json"), R"({"x":100,"y":120,"ancho":500,"alto":400,"maximizada":false,"pin":true})");
    EXPECT_FALSE(estado_.reaparecer());

    // Opened again, it comes back there, on top.
    ASSERT_EQ(orden("vista_previa_abrir"), "ok:null");
    v = ventana("vista-previa");
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(esperar([&] {
        return shell_->posicion_exterior("vista-previa") == Par(std::pair{100, 120}) &&
               shell_->tamano_interior("vista-previa") == Par(std::pair{500, 400}) && encima_segun_gestor(v);
    }));
    ASSERT_EQ(orden("vista_previa_pin", R"({"encima":false})"), "ok:null");
    EXPECT_TRUE(esperar([&] { return !encima_segun_gestor(v); }));
    ASSERT_EQ(orden("vista_previa_cerrar"), "ok:null");
    EXPECT_EQ(ventana("vista-previa"), nullptr);
    EXPECT_EQ(fichero("vista_previa.json"), R"({"x":100,"y":120,"ancho":500,"alto":400,"maximizada":false,"pin":false})");
}

TEST_F(ConFlotantes, LaVistaPreviaSigueALaPrincipalYElChatNo) {
    ASSERT_TRUE(crear_ventana_principal(*shell_, *app_, servidor.url("/core")));
    ASSERT_TRUE(pagina_cargada("main", "/core"));
    ASSERT_EQ(orden("chat_ventana_abrir"), "ok:null");
    ASSERT_NE(ventana("chat"), nullptr);
    EXPECT_EQ(ventana("chat")->minimumSize(), QSize(320, 360));
    ASSERT_TRUE(pagina_cargada("chat", "/chat-ventana.html"));
    // The chat has no script of ours: the engine's menu is the page's business.
    EXPECT_EQ(evaluar(ventana("chat")->pagina(),
                      "(function () { var e = new MouseEvent('contextmenu', {bubbles: true, cancelable: true});"
                      "document.body.dispatchEvent(e); return e.defaultPrevented; })()"),
              "false");
    ASSERT_EQ(orden("vista_previa_abrir"), "ok:null");
    ASSERT_NE(ventana("vista-previa"), nullptr);

    // Both hidden; the main window gets the focus: the preview comes back, the chat does not.
    shell_->ocultar("vista-previa");
    shell_->ocultar("chat");
    shell_->enfocar("main");
    ASSERT_TRUE(esperar([&] { return ventana("main")->isActiveWindow(); }));
    EXPECT_TRUE(esperar([&] { return ventana("vista-previa")->isVisible(); }));
    EXPECT_FALSE(ventana("chat")->isVisible());

    // Closing the main window hides it and closes the preview; the chat stays.
    shell_->mostrar("chat");
    shell_->cerrar("main");
    ASSERT_TRUE(esperar([&] { return ventana("vista-previa") == nullptr; }));
    EXPECT_NE(ventana("main"), nullptr);
    EXPECT_FALSE(ventana("main")->isVisible());
    EXPECT_NE(ventana("chat"), nullptr);
    EXPECT_FALSE(estado_.reaparecer());
    EXPECT_TRUE(fs::exists(carpeta_aplicacion() / "vista_previa.json"));

    // The save before an exit writes the chat's place too; closing it through the page destroys it.
    guardar_estado_ventanas(*shell_, *app_);
    EXPECT_TRUE(fs::exists(carpeta_aplicacion() / "chat_ventana.json"));
    ASSERT_EQ(orden("chat_ventana_cerrar"), "ok:null");
    EXPECT_EQ(ventana("chat"), nullptr);
    EXPECT_EQ(orden("chat_ventana_estado"), R"(ok:{"abierta":false,"pin":false})");
}

TEST_F(ConFlotantes, SinServidorNoSeAbreYSeDice) {
    fs::remove(carpeta_aplicacion() / "config.json");
    EXPECT_EQ(orden("vista_previa_abrir"), "err:no hay servidor configurado");
    EXPECT_EQ(orden("chat_ventana_abrir"), "err:no hay servidor configurado");
    EXPECT_EQ(ventana("vista-previa"), nullptr);
    EXPECT_TRUE(estado_.reaparecer());
}

}  // namespace
}  // namespace quendra::pruebas
