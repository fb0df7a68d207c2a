#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "acciones/abrir/uso.h"
#include "soporte/guion.h"
#include "soporte/pantalla.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Instante = std::chrono::steady_clock::time_point;
using U = UsoDocumento;

// A bare X client of the test's own that also keeps the desktop's window list on the root, as a
// window manager does: mapped windows join it, a minimised one stays in it unmapped, a closed one
// leaves it. Every step is synchronous with the server, so nothing is waited for.
class Escritorio {
public:
    explicit Escritorio(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        if (d_ != nullptr) lista_ = XInternAtom(d_, "_NET_CLIENT_LIST", False);
    }
    ~Escritorio() {
        if (d_ != nullptr) XCloseDisplay(d_);
    }
    Escritorio(const Escritorio&) = delete;
    Escritorio& operator=(const Escritorio&) = delete;
    bool listo() const { return d_ != nullptr; }

    Window crear(const std::string& titulo, pid_t pid) {
        const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 100, 0, 0, 0);
        XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(titulo.data()),
                        static_cast<int>(titulo.size()));
        const long p = pid;
        XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&p), 1);
        XMapWindow(d_, w);
        ventanas_.push_back(w);
        publicar();
        return w;
    }
    void minimizar(Window w) {
        XUnmapWindow(d_, w);
        XSync(d_, False);
    }
    void destruir(Window w) {
        std::erase(ventanas_, w);
        publicar();
        XDestroyWindow(d_, w);
        XSync(d_, False);
    }
    // As with no window manager at all.
    void sin_lista() {
        XDeleteProperty(d_, DefaultRootWindow(d_), lista_);
        XSync(d_, False);
    }

private:
    void publicar() {
        std::vector<long> ids(ventanas_.begin(), ventanas_.end());
        XChangeProperty(d_, DefaultRootWindow(d_), lista_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(ids.data()), static_cast<int>(ids.size()));
        XSync(d_, False);
    }

    Display* d_ = nullptr;
    Atom lista_ = None;
    std::vector<Window> ventanas_;
};

// A window whose title shows the document keeps it in use, minimised too (it stays in the desktop's
// list); once it closes and its process goes on, the document is closed 5 s later; when the process ends with its window, at
// once. Titles are matched whatever their case.
TEST(ClasificarUsoVentanas, TituloDeVentanaReal) {
    pruebas::PantallaPrivada pantalla({.gestor_ventanas = false, .bus_sesion = false});
    ASSERT_TRUE(pantalla.lista()) << pantalla.error();
    Escritorio x(pantalla.display());
    ASSERT_TRUE(x.listo());

    const auto dir = fs::path(::testing::TempDir()) / ("uso-ventanas-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto ruta = dir / "informe - 123.docx";
    std::ofstream(ruta) << "PK";
    const auto sondas = sondas_del_sistema();
    const Instante t0 = Instante{} + 100000s;

    pruebas::Guion editor("read x");
    const auto pid_editor = static_cast<std::uint32_t>(editor.pid());
    const Window w = x.crear("INFORME - 123 - EDITOR", editor.pid());
    SenalesUso doc{ruta.string(), t0, {}, {}, false, false};
    EXPECT_EQ(clasificar_uso(doc, sondas, t0 + 10s), U::EnUso);
    EXPECT_EQ(doc.pid, std::optional(pid_editor));
    EXPECT_TRUE(doc.visto_ventana);
    EXPECT_FALSE(doc.visto_bloqueado);

    x.minimizar(w);
    EXPECT_EQ(clasificar_uso(doc, sondas, t0 + 60s), U::EnUso);
    EXPECT_FALSE(doc.libre_desde.has_value());

    x.destruir(w);
    EXPECT_EQ(clasificar_uso(doc, sondas, t0 + 70s), U::Indeciso);
    EXPECT_EQ(clasificar_uso(doc, sondas, t0 + 74s), U::Indeciso);
    EXPECT_EQ(clasificar_uso(doc, sondas, t0 + 75s), U::Cerrado);

    // Open again in a program that then quits, window and all.
    pruebas::Guion otro("read x");
    const Window w2 = x.crear("Informe - 123 (solo lectura)", otro.pid());
    SenalesUso doc2{ruta.string(), t0, {}, {}, false, false};
    EXPECT_EQ(clasificar_uso(doc2, sondas, t0 + 10s), U::EnUso);
    x.destruir(w2);
    otro.cerrar_entrada();
    otro.recoger();
    EXPECT_EQ(clasificar_uso(doc2, sondas, t0 + 11s), U::Cerrado);

    // Windows that do not name it say nothing.
    const Window w3 = x.crear("Otro documento - Editor", editor.pid());
    SenalesUso doc3{ruta.string(), t0, {}, {}, false, false};
    EXPECT_EQ(clasificar_uso(doc3, sondas, t0 + 10s), U::Indeciso);
    EXPECT_FALSE(doc3.visto_ventana);

    // Without a window manager's list, the mapped top-level windows stand for it.
    x.sin_lista();
    EXPECT_EQ(clasificar_uso(doc3, sondas, t0 + 11s), U::Indeciso);
    const Window w4 = x.crear("informe - 123", editor.pid());
    x.sin_lista();
    EXPECT_EQ(clasificar_uso(doc3, sondas, t0 + 12s), U::EnUso);
    x.minimizar(w4);
    EXPECT_EQ(clasificar_uso(doc3, sondas, t0 + 13s), U::Indeciso);
    x.destruir(w3);
}

}  // namespace
}  // namespace quendra
