#include "plataforma/puntero.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <string_view>

#include "plataforma/linux/conexion_x.h"
#include "plataforma/linux/puntero_x11.h"
#include "plataforma/rutas.h"

namespace quendra {

namespace x11 {

namespace {

std::string minusculas(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

// File managers that can put the full path of their folder in the title (by WM_CLASS class, in
// lower case). Others show a bare folder name, which says nothing certain.
bool es_gestor_ficheros(std::string_view clase) {
    static constexpr std::array<std::string_view, 8> conocidos = {
        "thunar", "nemo", "caja", "pcmanfm", "pcmanfm-qt", "dolphin", "nautilus", "org.gnome.nautilus"};
    const std::string c = minusculas(clase);
    return std::find(conocidos.begin(), conocidos.end(), c) != conocidos.end();
}

// The title without a trailing " - Name" or " — Name" naming the program itself; none without one.
std::optional<std::string> sin_nombre_programa(std::string_view titulo, std::string_view clase) {
    for (const std::string_view separador : {std::string_view(" - "), std::string_view(" \u2014 ")}) {
        const auto pos = titulo.rfind(separador);
        if (pos == std::string_view::npos) continue;
        if (minusculas(titulo.substr(pos + separador.size())) == minusculas(clase)) return std::string(titulo.substr(0, pos));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> carpeta_de_ventana(const VentanaBajoPuntero& v,
                                                        const std::filesystem::path& escritorio,
                                                        const std::function<bool(const std::filesystem::path&)>& es_carpeta) {
    if (v.escritorio) return escritorio;
    if (!es_gestor_ficheros(v.clase)) return std::nullopt;
    const auto absoluta = [&](const std::string& t) { return !t.empty() && t.front() == '/' && es_carpeta(t); };
    const bool entero = absoluta(v.titulo);
    const auto recortado = sin_nombre_programa(v.titulo, v.clase);
    const bool sin_nombre = recortado && absoluta(*recortado);
    if (entero == sin_nombre) return std::nullopt;  // neither, or both (ambiguous)
    return std::filesystem::path(entero ? v.titulo : *recortado);
}

namespace {

bool tiene_propiedad(Display* d, Window w, Atom nombre) {
    Propiedad p;
    return leer_propiedad(d, w, nombre, AnyPropertyType, p);
}

// The client window (the one with WM_STATE, which the window manager sets) under the pointer within
// the top-level window `superior`: following the pointer down its children first, then any
// descendant; `superior` itself when there is no window manager to set WM_STATE.
Window cliente_de(Display* d, Window superior) {
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    Window w = superior;
    for (int nivel = 0; nivel < 16 && w != None; ++nivel) {
        if (tiene_propiedad(d, w, wm_state)) return w;
        Window raiz = None, hijo = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mascara = 0;
        if (XQueryPointer(d, w, &raiz, &hijo, &rx, &ry, &wx, &wy, &mascara) == False) break;
        w = hijo;
    }
    std::deque<Window> pendientes{superior};
    for (int vistas = 0; !pendientes.empty() && vistas < 256; ++vistas) {
        const Window actual = pendientes.front();
        pendientes.pop_front();
        if (tiene_propiedad(d, actual, wm_state)) return actual;
        Window raiz = None, padre = None;
        Window* hijos = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, actual, &raiz, &padre, &hijos, &n) == 0) continue;
        pendientes.insert(pendientes.end(), hijos, hijos + n);
        if (hijos != nullptr) XFree(hijos);
    }
    return superior;
}

bool es_de_escritorio(Display* d, Window w) {
    Propiedad p;
    if (!leer_propiedad(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, p) || p.formato != 32) return false;
    const Atom escritorio = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    // Format-32 properties arrive as longs.
    const auto* tipos = reinterpret_cast<const unsigned long*>(p.datos);
    return std::find(tipos, tipos + p.elementos, escritorio) != tipos + p.elementos;
}

std::string clase_de(Display* d, Window w) {
    XClassHint pista{};
    if (XGetClassHint(d, w, &pista) == 0) return {};
    std::string r = pista.res_class != nullptr ? pista.res_class : "";
    if (pista.res_name != nullptr) XFree(pista.res_name);
    if (pista.res_class != nullptr) XFree(pista.res_class);
    return r;
}

struct Puntero {
    Window hijo = None;  // the root's child under the pointer; None over the root itself
    unsigned int mascara = 0;
};

// None when the pointer is on another screen than the default one.
std::optional<Puntero> leer_puntero(Display* d) {
    Window raiz = None;
    Puntero p;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    if (XQueryPointer(d, DefaultRootWindow(d), &raiz, &p.hijo, &rx, &ry, &wx, &wy, &p.mascara) == False) {
        return std::nullopt;
    }
    return p;
}

}  // namespace

}  // namespace x11

bool boton_izquierdo_pulsado() {
    x11::ConexionX x;
    if (x.get() == nullptr) return false;
    const auto p = x11::leer_puntero(x.get());
    return p && (p->mascara & Button1Mask) != 0;
}

std::optional<std::filesystem::path> carpeta_bajo_puntero() {
    x11::ConexionX x;
    Display* d = x.get();
    if (d == nullptr) return std::nullopt;
    const auto p = x11::leer_puntero(d);
    if (!p) return std::nullopt;
    x11::VentanaBajoPuntero v;
    if (p->hijo == None) {
        v.escritorio = true;
    } else {
        const Window cliente = x11::cliente_de(d, p->hijo);
        v.escritorio = x11::es_de_escritorio(d, cliente);
        v.clase = x11::clase_de(d, cliente);
        v.titulo = x11::titulo_de(d, cliente);
    }
    return x11::carpeta_de_ventana(v, carpeta_escritorio(), [](const std::filesystem::path& c) {
        std::error_code ec;
        return std::filesystem::is_directory(c, ec);
    });
}

}  // namespace quendra
