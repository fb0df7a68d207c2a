// The folder under the pointer and the left button on a private display, with windows made here as
// a desktop and its programs make them. No window manager runs: the test makes the frames itself,
// so every step is synchronous with the server and nothing is waited for.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acciones/arrastrar/destino.h"
#include "acciones/ultimo_destino.h"
#include "plataforma/procesos.h"
#include "plataforma/puntero.h"
#include "soporte/entorno.h"
#include "soporte/pantalla.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

struct Propiedades {
    std::string clase{};
    std::string titulo{};
    bool escritorio = false;  // _NET_WM_WINDOW_TYPE_DESKTOP
};

class Pantalla : public ConEntornoAislado {
protected:
    void SetUp() override {
        ASSERT_TRUE(pantalla.lista()) << pantalla.error();
        d_ = XOpenDisplay(pantalla.display().c_str());
        ASSERT_NE(d_, nullptr);
        fs::create_directories(escritorio);
        fs::create_directories(documentos);
    }
    void TearDown() override {
        if (d_ != nullptr) XCloseDisplay(d_);
    }

    // A mapped top-level window at (x, y) holding the client window that carries the properties, as
    // a window manager's frame holds it (the client then has WM_STATE); or the client alone.
    Window crear(int x, int y, int ancho, int alto, const Propiedades& p, bool con_marco) {
        const Window raiz = DefaultRootWindow(d_);
        const Window marco = con_marco ? XCreateSimpleWindow(d_, raiz, x, y, ancho, alto, 0, 0, 0) : None;
        const Window cliente = con_marco ? XCreateSimpleWindow(d_, marco, 0, 20, ancho, alto - 20, 0, 0, 0)
                                         : XCreateSimpleWindow(d_, raiz, x, y, ancho, alto, 0, 0, 0);
        if (!p.clase.empty()) {
            std::string instancia = "prueba";
            XClassHint pista{instancia.data(), const_cast<char*>(p.clase.c_str())};
            XSetClassHint(d_, cliente, &pista);
        }
        if (!p.titulo.empty()) {
            XChangeProperty(d_, cliente, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False),
                            8, PropModeReplace, reinterpret_cast<const unsigned char*>(p.titulo.data()),
                            static_cast<int>(p.titulo.size()));
        }
        if (p.escritorio) {
            const Atom tipo = XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
            XChangeProperty(d_, cliente, XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&tipo), 1);
        }
        if (con_marco) {
            const long estado[2] = {NormalState, None};
            const Atom wm_state = XInternAtom(d_, "WM_STATE", False);
            XChangeProperty(d_, cliente, wm_state, wm_state, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(estado), 2);
            XMapWindow(d_, cliente);
        }
        const Window superior = con_marco ? marco : cliente;
        XMapRaised(d_, superior);
        XSync(d_, False);
        ventanas_.push_back(superior);
        return superior;
    }
    void puntero(int x, int y) {
        XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, x, y);
        XSync(d_, False);
    }
    void quitar_ventanas() {
        for (const Window w : ventanas_) XDestroyWindow(d_, w);
        ventanas_.clear();
        XSync(d_, False);
    }

    PantallaPrivada pantalla{PantallaPrivada::Opciones{.gestor_ventanas = false, .bus_sesion = false}};
    fs::path escritorio = entorno.home() / "Desktop";
    fs::path documentos = entorno.raiz() / "Documentos";

private:
    Display* d_ = nullptr;
    std::vector<Window> ventanas_;
};

TEST_F(Pantalla, ElPunteroSobreElEscritorioUnGestorDeFicherosOCualquierOtraVentana) {
    const auto t = [](const fs::path& p) { return std::optional<std::string>(p.string()); };
    const std::optional<std::string> nada;

    puntero(5, 5);  // the root window: nothing above the desktop's background
    EXPECT_EQ(*destino_bajo_cursor(), t(escritorio));
    fs::remove(escritorio);
    EXPECT_EQ(*destino_bajo_cursor(), nada);  // the folder must exist
    fs::create_directories(escritorio);

    crear(0, 0, 1280, 800, {.escritorio = true}, false);  // a desktop program's window under everything
    crear(100, 100, 300, 200, {.clase = "Thunar", .titulo = documentos.string() + " - Thunar"}, true);
    crear(500, 100, 300, 200, {.clase = "XTerm", .titulo = documentos.string()}, true);
    crear(900, 100, 300, 200, {.clase = "Nemo", .titulo = documentos.string()}, false);

    puntero(50, 600);
    EXPECT_EQ(*destino_bajo_cursor(), t(escritorio));
    puntero(200, 200);  // over the client
    EXPECT_EQ(*destino_bajo_cursor(), t(documentos));
    puntero(200, 105);  // over the frame's title bar
    EXPECT_EQ(*destino_bajo_cursor(), t(documentos));
    puntero(1000, 200);  // no frame: no window manager
    EXPECT_EQ(*destino_bajo_cursor(), t(documentos));

    // Another program's window answers null and leaves the remembered folder as it was.
    const auto ahora = std::chrono::steady_clock::now();
    puntero(600, 200);
    EXPECT_EQ(*destino_bajo_cursor(), nada);
    EXPECT_TRUE(ultimo_destino().admite(documentos.string(), ahora));
    EXPECT_FALSE(ultimo_destino().admite(escritorio.string(), ahora));

    quitar_ventanas();
    puntero(600, 200);
    EXPECT_EQ(*destino_bajo_cursor(), t(escritorio));
}

TEST_F(Pantalla, ElBotonIzquierdoSeLeeEnCadaMomento) {
    const auto xdotool = [](const std::vector<std::string>& args) {
        OrdenPrograma o;
        o.programa = "xdotool";
        o.argumentos = args;
        o.limite = std::chrono::seconds(30);
        const auto r = ejecutar_programa(o);
        ASSERT_TRUE(r.has_value()) << r.error();
    };
    puntero(300, 300);
    EXPECT_FALSE(boton_izquierdo_pulsado());
    xdotool({"mousedown", "1"});
    EXPECT_TRUE(boton_izquierdo_pulsado());
    xdotool({"mouseup", "1"});
    EXPECT_FALSE(boton_izquierdo_pulsado());
    xdotool({"mousedown", "3"});
    EXPECT_FALSE(boton_izquierdo_pulsado());
    xdotool({"mouseup", "3"});

    entorno.poner("DISPLAY", std::nullopt);
    EXPECT_FALSE(boton_izquierdo_pulsado());
    EXPECT_EQ(carpeta_bajo_puntero(), std::nullopt);
}

}  // namespace
}  // namespace quendra::pruebas
