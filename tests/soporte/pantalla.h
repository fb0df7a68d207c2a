#pragma once
// A private X display (Xvfb, optionally with openbox as window manager) and a private D-Bus session
// bus for the tests that need a real display or a Secret Service. Whatever it starts it stops, and
// the environment variables it set are put back.

#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quendra::pruebas {

class PantallaPrivada {
public:
    struct Opciones {
        bool gestor_ventanas = true;  // openbox, for tests where a window manager matters
        bool bus_sesion = true;       // a private dbus-daemon --session
        int ancho = 1280;
        int alto = 800;
    };

    PantallaPrivada();
    explicit PantallaPrivada(Opciones opciones);
    ~PantallaPrivada();
    PantallaPrivada(const PantallaPrivada&) = delete;
    PantallaPrivada& operator=(const PantallaPrivada&) = delete;

    bool lista() const { return !display_.empty(); }
    const std::string& display() const { return display_; }              // ":<n>"
    const std::string& bus() const { return direccion_bus_; }            // DBUS_SESSION_BUS_ADDRESS
    const std::string& error() const { return error_; }
    // What it started (Xvfb, the window manager, the bus), each reaped when it ends.
    const std::vector<pid_t>& procesos() const { return procesos_; }

    // Saves a screenshot of the whole display as PNG (ImageMagick's import); false on failure.
    bool captura(const std::string& ruta_png) const;

private:
    void arrancar(const Opciones& opciones);
    void poner_variable(const char* nombre, const std::string& valor);

    std::string display_;
    std::string direccion_bus_;
    std::string error_;
    std::vector<pid_t> procesos_;
    std::vector<std::pair<std::string, std::optional<std::string>>> previas_;
};

// The X ids of the windows that `xdotool search` finds with these criteria ("--onlyvisible",
// "--name", "^titulo$"...), on the display in DISPLAY. xdotool stops at the first window that goes
// away while it walks the tree (a frame the window manager drops when a window hides, a page's
// helper window), with part of the list or none: such a search is run again until one comes back
// whole. With "--sync" it waits until some window matches.
std::set<std::string> buscar_ventanas(const std::vector<std::string>& criterios);

// The shown windows titled exactly `titulo`.
std::set<std::string> ventanas_visibles(const std::string& titulo);

}  // namespace quendra::pruebas
