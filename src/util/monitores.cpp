/*
 * Holds the pure geometry that places a remembered window: finding the monitor under its grab
 * point, falling back to the primary monitor, and clamping a size to a monitor. Every sum and
 * clamp is done in 64 bits before narrowing to int.
 */
#include "util/monitores.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace quendra {

std::optional<MonitorFisico> monitor_de_agarre(std::int64_t x, std::int64_t y,
                                               const std::vector<MonitorFisico>& monitores) {
    const std::int64_t px = x + kAgarreX;
    const std::int64_t py = y + kAgarreY;
    for (const auto& m : monitores) {
        // Rectangles are half-open and x + ancho is summed in 64 bits. A corner at (-50, 0) puts
        // the grab point at (10, 20), which lies inside a 1920x1080 monitor at the origin. With
        // overlapping monitors, the first in the list wins.
        if (m.x <= px && px < std::int64_t{m.x} + m.ancho && m.y <= py && py < std::int64_t{m.y} + m.alto) return m;
    }
    return std::nullopt;
}

std::optional<MonitorFisico> monitor_principal_de(const std::vector<MonitorFisico>& monitores) {
    // The first monitor marked principal is used; the front of the list is used only when none is
    // marked.
    const auto it = std::find_if(monitores.begin(), monitores.end(), [](const MonitorFisico& m) { return m.principal; });
    if (it != monitores.end()) return *it;
    if (monitores.empty()) return std::nullopt;
    return monitores.front();
}

std::pair<int, int> tamano_en_monitor(std::int64_t ancho, std::int64_t alto, const MonitorFisico& monitor,
                                      std::int64_t ancho_minimo, std::int64_t alto_minimo) {
    const auto lado = [](std::int64_t v, std::int64_t minimo, std::int64_t maximo) {
        minimo = std::clamp<std::int64_t>(minimo, 1, INT_MAX);
        // The maximum is raised to at least the minimum. With a minimum of 800, a width of 3000 on
        // a 1920-wide monitor gives 1920, but on a 640-wide monitor it gives 800.
        return static_cast<int>(std::clamp<std::int64_t>(v, minimo, std::clamp<std::int64_t>(maximo, minimo, INT_MAX)));
    };
    return {lado(ancho, ancho_minimo, monitor.ancho), lado(alto, alto_minimo, monitor.alto)};
}

int a_logicos(std::int64_t fisicos, double escala) {
    // A NaN fails the "> 0" test, so it also falls back to 1.
    if (!(escala > 0) || !std::isfinite(escala)) escala = 1.0;
    // For example, 3000 physical pixels at 1.5 give 2000; zero or negative input counts as 1.
    const double r = std::round(static_cast<double>(std::clamp<std::int64_t>(fisicos, 1, INT_MAX)) / escala);
    return static_cast<int>(std::clamp(r, 1.0, static_cast<double>(INT_MAX)));
}

}  // namespace quendra
