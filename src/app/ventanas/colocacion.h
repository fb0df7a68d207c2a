#pragma once
// Where a small window goes at the bottom right of the primary monitor. Pure arithmetic on physical
// pixels, kept apart from the windows so that every case can be checked without a display.

#include <utility>

#include "util/monitores.h"

namespace quendra {

// A scaled margin truncated towards zero to 32 bits: out-of-range values saturate, NaN gives 0.
int margen_escalado(double logico, double escala);

// Outer top-left corner, in physical pixels, of a window of that outer size on the primary monitor
// (its full size, not its work area): 16 px (scaled) from the right edge and 72 px (scaled) from the
// bottom edge, never left of or above the monitor. The monitor's corner is added: the primary
// monitor need not sit at the origin of the virtual desktop (a second monitor on its left or above
// moves it).
std::pair<int, int> posicion_abajo_derecha(const MonitorFisico& monitor, int ancho_exterior, int alto_exterior);

}  // namespace quendra
