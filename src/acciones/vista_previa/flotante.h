#pragma once
// The floating windows on server pages (the preview "vista-previa" and the chat "chat"): one set of
// mechanisms with each window's parameters. The page address built from the configured server, the
// geometry file with its `Estado`, placement on the remembered monitor, saving, pin and the state
// query are here; the windows themselves are reached through VentanasFlotantes, which the window
// side implements. Qt-free.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acciones/aplicacion.h"
#include "registros/resultados.h"
#include "registros/ventana_estado.h"
#include "util/monitores.h"

namespace quendra {

struct ParametrosFlotante {
    std::string_view etiqueta;        // window label
    std::string_view pagina;          // server page, resolved against the configured server
    std::string_view titulo;
    std::uint32_t ancho = 0;          // inner size when the file has none, logical pixels
    std::uint32_t alto = 0;
    std::uint32_t ancho_minimo = 0;   // logical pixels at creation; physical when a size is restored
    std::uint32_t alto_minimo = 0;
    std::string_view fichero;         // geometry file in the application folder
    std::string_view script;          // run in the main frame of every page it loads; empty: none
    std::string_view evento_cerrada;  // to "main" when the user closes the window
    std::string_view prefijo_log;     // "<prefijo>: abrir", "<prefijo>: no se pudo crear la ventana: "
    bool anotar_creada = false;       // also "<prefijo>: ventana creada"
};

// How the window side builds one: hidden, resizable, decorated, with a taskbar button, the web view's
// own drag-and-drop handling left to the page.
struct CreacionFlotante {
    std::string etiqueta;
    std::string url;
    std::string titulo;
    int ancho = 0;  // logical pixels
    int alto = 0;
    int ancho_minimo = 0;
    int alto_minimo = 0;
    bool encima = false;
    std::string script;
};

// The window operations by label. All of them run on the main thread; a query that cannot be
// answered gives none, and changes report nothing (their failures are ignored), save the pin's.
struct VentanasFlotantes {
    std::function<std::expected<void, std::string>(const CreacionFlotante&)> crear;
    std::function<bool(std::string_view)> existe;
    std::function<void(std::string_view)> mostrar;
    std::function<void(std::string_view)> desminimizar;
    std::function<void(std::string_view)> enfocar;
    std::function<void(std::string_view)> maximizar;
    // Closes without a close request, so the user's-close handler does not run.
    std::function<void(std::string_view)> destruir;
    std::function<std::optional<bool>(std::string_view)> visible;
    std::function<std::optional<bool>(std::string_view)> minimizada;
    std::function<std::optional<bool>(std::string_view)> maximizada;
    std::function<std::optional<std::pair<int, int>>(std::string_view)> posicion;  // outer, physical
    std::function<std::optional<std::pair<int, int>>(std::string_view)> tamano;    // inner, physical
    std::function<std::optional<MonitorFisico>(std::string_view)> monitor_actual;
    std::function<std::vector<MonitorFisico>()> monitores;
    std::function<void(std::string_view, int, int)> redimensionar;  // inner size, logical pixels
    std::function<void(std::string_view, int, int)> mover;          // outer position, physical pixels
    std::function<std::expected<void, std::string>(std::string_view, bool)> fijar_encima;
    // `al_cerrar` runs when the user asks to close the window (and on no other event), before it
    // goes; the close is not prevented. For the window's whole life.
    std::function<void(std::string_view, std::function<void()> al_cerrar)> al_cerrar;
};

inline constexpr std::string_view kTextoSinServidor = "no hay servidor configurado";

// The page's address: the configured server with its path cut after the last "/" and no query or
// fragment, and the page name resolved against it.
std::expected<std::string, std::string> direccion_pagina_flotante(const std::optional<std::string>& servidor,
                                                                 std::string_view pagina);

std::optional<std::filesystem::path> ruta_geometria(const Aplicacion& app, const ParametrosFlotante& p);
// The file's record; the default one when it is missing, unreadable or not an `Estado`.
Estado leer_geometria(const Aplicacion& app, const ParametrosFlotante& p);
// Writes the compact record over the file, creating its folder; failures are ignored.
void escribir_geometria(const Aplicacion& app, const ParametrosFlotante& p, const Estado& estado);

// Where a remembered geometry puts a new window: nothing unless x and y are known and a monitor holds
// its title bar's grab point (x + 60, y + 20); then the size clamped to that monitor (when both are
// known), the position and whether to maximise.
struct Colocacion {
    std::optional<std::pair<int, int>> tamano;  // inner, physical pixels
    std::pair<int, int> posicion;               // outer, physical pixels
    double escala = 1.0;                        // of the monitor that holds it
    bool maximizar = false;
    bool operator==(const Colocacion&) const = default;
};
std::optional<Colocacion> colocacion(const Estado& estado, const std::vector<MonitorFisico>& monitores,
                                     const ParametrosFlotante& p);

// The inner size, in logical pixels, a new window is built with: the placed size when it is placed
// with one; else the remembered size (or the default) within the monitor the system will put it on.
std::pair<int, int> tamano_al_crear(const Estado& estado, const std::vector<MonitorFisico>& monitores,
                                    const ParametrosFlotante& p);

// What a live window's state makes of the remembered record; none while it is minimised (the file
// keeps what it had). Maximised: 80 pixels inside its monitor's corner and the earlier size.
struct ConsultaVentana {
    std::optional<bool> minimizada;
    std::optional<bool> maximizada;
    std::optional<MonitorFisico> monitor;
    std::optional<std::pair<int, int>> posicion;
    std::optional<std::pair<int, int>> tamano;
};
std::optional<Estado> geometria_a_guardar(const Estado& previo, const ConsultaVentana& consulta);

// --- Operations, on the main thread --------------------------------------------------------------

// Builds, places and shows the window, then hands `al_cerrar` to the user's-close handler.
std::expected<void, std::string> crear_ventana_flotante(const Aplicacion& app, const ParametrosFlotante& p,
                                                        const VentanasFlotantes& v, std::function<void()> al_cerrar);
void guardar_geometria_flotante(const Aplicacion& app, const ParametrosFlotante& p, const VentanasFlotantes& v);
// Shows, unminimises and focuses an existing window, or creates it; logs as the window's parameters say.
std::expected<void, std::string> abrir_ventana_flotante(const Aplicacion& app, const ParametrosFlotante& p,
                                                        const VentanasFlotantes& v, std::function<void()> al_cerrar);
// Saves and destroys the window when it exists.
void cerrar_ventana_flotante(const Aplicacion& app, const ParametrosFlotante& p, const VentanasFlotantes& v);
// Writes the pin into the file (with or without a window), then sets the live window on top or not.
// `v` may be none (a handle without windows).
std::expected<void, std::string> fijar_pin_flotante(const Aplicacion& app, const ParametrosFlotante& p,
                                                    const VentanasFlotantes* v, bool encima);
EstadoVentanaFlotante estado_ventana_flotante(const Aplicacion& app, const ParametrosFlotante& p,
                                              const VentanasFlotantes* v);

using FinVentana = std::function<void(std::expected<void, std::string>)>;

// The open and close commands, which run as tasks: their window work goes to the main thread, through
// the handle's window operations, and `fin` is answered there once it is done (at once when the main
// thread is gone or the handle has no windows: an error for opening, null for closing).
// `al_cerrar(app)` is the user's-close handler of a window that opening creates.
void abrir_flotante_en_principal(Aplicacion& app, const ParametrosFlotante& p, void (*al_cerrar)(Aplicacion&),
                                 FinVentana fin);
void cerrar_flotante_en_principal(Aplicacion& app, const ParametrosFlotante& p, FinVentana fin);

// Runs `trabajo` on the main thread and hands its result to `fin` there; when the main thread is
// gone, `fin` gets `sin_hilo` at once instead. For the commands that run as tasks but whose work is
// all window work: they answer only once it is done, without a task waiting for it.
template <class R>
void en_principal(Aplicacion& app, std::function<R()> trabajo, std::function<void(R)> fin, R sin_hilo) {
    if (!app.en_hilo_principal([trabajo, fin] { fin(trabajo()); })) fin(std::move(sin_hilo));
}

}  // namespace quendra
