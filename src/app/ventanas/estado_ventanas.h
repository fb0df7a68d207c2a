#pragma once
// The window-state file ".window-state.json": size, position, maximised, visible, decorations and
// full screen of every tracked window, by label. The Qt-free half: flags, which windows are tracked,
// the record, the file's reading and writing, and merging a fresh capture under a flag set.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/monitores.h"

namespace quendra {

// Bits of a flag set, as the persistence uses them.
namespace bandera_estado {
inline constexpr std::uint32_t tamano = 1;
inline constexpr std::uint32_t posicion = 2;
inline constexpr std::uint32_t maximizada = 4;
inline constexpr std::uint32_t visible = 8;
inline constexpr std::uint32_t decoraciones = 16;
inline constexpr std::uint32_t pantalla_completa = 32;
// What the persistence notes and restores by itself.
inline constexpr std::uint32_t todas = 63;
// The main window's explicit restore and the save before an exit: everything but visibility.
inline constexpr std::uint32_t sin_visible = 55;
}  // namespace bandera_estado

inline constexpr std::string_view kFicheroEstadoVentanas = ".window-state.json";

// Windows whose state is not kept: they place themselves.
bool ventana_con_estado(std::string_view etiqueta);

// Tracked windows get their saved state back as they are made, except the main window: its own
// creation restores it at its set step, before the monitor memory has the last word.
bool restaurar_al_crear(std::string_view etiqueta);

// One window's state: outer position and inner size in physical pixels, of the normal (not maximised,
// not full-screen) placement, plus the flags.
struct EstadoVentana {
    int x = 0;
    int y = 0;
    int ancho = 0;
    int alto = 0;
    bool maximizada = false;
    bool visible = true;
    bool decoraciones = true;
    bool pantalla_completa = false;
    bool operator==(const EstadoVentana&) const = default;
};

using EstadosVentanas = std::map<std::string, EstadoVentana, std::less<>>;

// {"<label>":{"x":..,"y":..,"ancho":..,"alto":..,"maximizada":..,"visible":..,"decoraciones":..,
// "pantalla_completa":..},...}
std::string escribir_estados(const EstadosVentanas& estados);

// Lenient: a broken file gives nothing; an entry that is not a whole record is skipped.
EstadosVentanas leer_estados(std::string_view texto);

// The smallest inner size, in logical pixels, a window's saved size brings it back with.
inline constexpr int kAnchoMinimoRestaurado = 320;
inline constexpr int kAltoMinimoRestaurado = 240;

// What a saved state does to a window made anew: its position only where its title bar can be
// grabbed; its size (a window that is not resizable keeps its own) made to fit the monitor it lands
// on, the one of its title bar or else the one the system places it on, and turned into logical
// pixels at that monitor's scale. Nothing without a monitor. Maximised or full screen only a window
// that can be resized (a fixed one, a question, would cover the screen with no way back); a frame
// is only ever given back, never taken away: without one a window has no title bar to take hold of
// or to close it by, and the application makes none of its tracked windows so.
struct RestauracionVentana {
    std::optional<std::pair<int, int>> tamano;    // inner, logical pixels
    std::optional<std::pair<int, int>> posicion;  // outer, physical pixels
    bool maximizar = false;
    bool pantalla_completa = false;
    bool poner_marco = false;
    bool operator==(const RestauracionVentana&) const = default;
};
RestauracionVentana plan_restauracion(const EstadoVentana& estado, const std::vector<MonitorFisico>& monitores,
                                      bool redimensionable);

// `previo` with the parts of `nuevo` that `banderas` names (position and size go together with
// their own bits; the others one by one).
EstadoVentana mezclar_estado(const EstadoVentana& previo, const EstadoVentana& nuevo, std::uint32_t banderas);

}  // namespace quendra
