#pragma once
// What the X11 look-ups share: a connection of our own whose errors stay quiet, a window property
// read into memory Xlib owns, and a window's title. Linux only; nothing outside src/plataforma/linux
// includes this.

#include <X11/Xlib.h>

#include <string>

namespace quendra::x11 {

// A connection to the display named by DISPLAY; get() is null when there is none. Errors on windows
// that vanished meanwhile are ignored for our connections (Xlib's default handler would end the
// process) and handed on for everybody else's.
class ConexionX {
public:
    ConexionX();
    ~ConexionX();
    ConexionX(const ConexionX&) = delete;
    ConexionX& operator=(const ConexionX&) = delete;
    Display* get() const { return d_; }

private:
    Display* d_ = nullptr;
};

struct Propiedad {
    unsigned char* datos = nullptr;
    Atom tipo = None;
    int formato = 0;
    unsigned long elementos = 0;
    Propiedad() = default;
    Propiedad(const Propiedad&) = delete;
    Propiedad& operator=(const Propiedad&) = delete;
    ~Propiedad() {
        if (datos != nullptr) XFree(datos);
    }
};

// Reads the property `nombre` of type `tipo` (AnyPropertyType takes any); false when the window has
// none of that type.
bool leer_propiedad(Display* d, Window w, Atom nombre, Atom tipo, Propiedad& p);

// The window's title: _NET_WM_NAME, else the old WM_NAME; empty when it has none. Not necessarily
// valid UTF-8.
std::string titulo_de(Display* d, Window w);

}  // namespace quendra::x11
