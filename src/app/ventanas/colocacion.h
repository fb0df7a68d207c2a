#pragma once
// Where a small window goes at the bottom right of the primary monitor. Pure arithmetic on physical
// pixels, kept apart from the windows so that every case can be checked without a display.

#include <utility>

namespace quendra {

// The primary monitor as the placement needs it: its full size (not its work area) and scale.
struct MonitorColocacion {
    int ancho = 0;
    int alto = 0;
    double escala = 1.0;
};

// A scaled margin truncated towards zero to 32 bits: out-of-range values saturate, NaN gives 0.
int margen_escalado(double logico, double escala);

// Outer top-left corner, in physical pixels, of a window of that outer size: 16 px (scaled) from the
// right edge and 72 px (scaled) from the bottom edge, never negative. The monitor's own position is
// not added: the primary monitor's corner is the origin of the screen.
std::pair<int, int> posicion_abajo_derecha(const MonitorColocacion& monitor, int ancho_exterior, int alto_exterior);

}  // namespace quendra
