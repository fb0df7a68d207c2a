/*
 * Computes where a small window's outer corner goes at the bottom right of a monitor. The margins
 * are scaled and truncated, the subtraction is done in 64 bits so that saturated margins or huge
 * sizes cannot overflow, each offset is clamped at 0, and only the final sum with the monitor's
 * corner is saturated back to int.
 */
#include "app/ventanas/colocacion.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quendra {
namespace {

// The monitor's corner plus an offset of up to INT_MAX can leave the int range, so the sum is
// clamped rather than wrapped.
int saturar(std::int64_t v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace

int margen_escalado(double logico, double escala) {
    const double v = logico * escala;
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    // Truncation, not rounding: at scale 1.25 the margins 16 and 72 give 20 and 90; at 1.5 they
    // give 24 and 108.
    return static_cast<int>(std::trunc(v));
}

std::pair<int, int> posicion_abajo_derecha(const MonitorFisico& monitor, int ancho_exterior, int alto_exterior) {
    const int mx = margen_escalado(16.0, monitor.escala);
    const int my = margen_escalado(72.0, monitor.escala);
    // 64-bit intermediates so that saturated margins cannot overflow; the result is clamped at 0.
    const std::int64_t x = std::int64_t{monitor.ancho} - (std::int64_t{mx} + ancho_exterior);
    const std::int64_t y = std::int64_t{monitor.alto} - (std::int64_t{my} + alto_exterior);
    // Example: a monitor at (-1920, 0), 1920 x 1080, scale 1, and a window of 340 x 62 give x =
    // -1920 + (1920 - 356) = -356 and y = 0 + (1080 - 134) = 946. A window wider than the monitor
    // lands at the monitor's x.
    return {saturar(std::int64_t{monitor.x} + (x <= 0 ? 0 : x)), saturar(std::int64_t{monitor.y} + (y <= 0 ? 0 : y))};
}

}  // namespace quendra
