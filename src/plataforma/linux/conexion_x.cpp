#include "plataforma/linux/conexion_x.h"

#include <X11/Xutil.h>

#include <mutex>
#include <set>

namespace quendra::x11 {

namespace {

// Xlib reports a request on a window that vanished meanwhile through one process-wide handler, and
// the default one ends the process. Ours stays quiet for our own connections and hands everything
// else to whoever was there before (the shell's toolkit may have its own).
std::mutex mutex_x;
// A multiset: a closed connection's address may come back for another thread's before we forget it.
std::multiset<Display*> conexiones_propias;
XErrorHandler manejador_previo = nullptr;

int manejar_error_x(Display* d, XErrorEvent* e) {
    {
        std::lock_guard l(mutex_x);
        if (conexiones_propias.contains(d)) return 0;
    }
    return manejador_previo != nullptr ? manejador_previo(d, e) : 0;
}

}  // namespace

ConexionX::ConexionX() {
    static std::once_flag una_vez;
    std::call_once(una_vez, [] { manejador_previo = XSetErrorHandler(manejar_error_x); });
    d_ = XOpenDisplay(nullptr);
    if (d_ != nullptr) {
        std::lock_guard l(mutex_x);
        conexiones_propias.insert(d_);
    }
}

ConexionX::~ConexionX() {
    if (d_ == nullptr) return;
    XCloseDisplay(d_);
    std::lock_guard l(mutex_x);
    conexiones_propias.erase(conexiones_propias.find(d_));
}

bool leer_propiedad(Display* d, Window w, Atom nombre, Atom tipo, Propiedad& p) {
    unsigned long resto = 0;
    const int r = XGetWindowProperty(d, w, nombre, 0, 1L << 20, False, tipo, &p.tipo, &p.formato, &p.elementos,
                                     &resto, &p.datos);
    return r == Success && p.datos != nullptr && (tipo == AnyPropertyType || p.tipo == tipo);
}

std::string titulo_de(Display* d, Window w) {
    {
        Propiedad p;
        if (leer_propiedad(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), p) &&
            p.formato == 8)
            return std::string(reinterpret_cast<const char*>(p.datos), p.elementos);
    }
    // Programs that only set the old name.
    XTextProperty texto{};
    if (XGetWMName(d, w, &texto) == 0 || texto.value == nullptr) return {};
    std::string r;
    char** lista = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(d, &texto, &lista, &n) >= Success && lista != nullptr) {
        if (n > 0 && lista[0] != nullptr) r = lista[0];
        XFreeStringList(lista);
    }
    XFree(texto.value);
    return r;
}

}  // namespace quendra::x11
