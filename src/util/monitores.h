#pragma once
// Where a remembered window comes back: the monitor on which its title bar can still be grabbed,
// and a remembered size made to fit the monitor it lands on. A stored geometry is only numbers (a
// monitor unplugged since, a hand-edited or damaged file): it never puts a window where nobody can
// take hold of it, nor makes one far larger than a screen, whose pixels alone would take gigabytes.
// Qt-free.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quendra {

// A monitor's rectangle in physical pixels, and its scale (physical pixels per logical one).
struct MonitorFisico {
    int x = 0;
    int y = 0;
    int ancho = 0;
    int alto = 0;
    double escala = 1.0;
    bool principal = false;
    bool operator==(const MonitorFisico&) const = default;
};

// A point of the title bar past the window's icon, from the outer top-left corner: where the user
// takes hold of the window to move it.
inline constexpr int kAgarreX = 60;
inline constexpr int kAgarreY = 20;

// The first monitor that holds the grab point of a window whose outer top-left corner is at (x, y);
// none when no monitor does (the window would come back where its title bar cannot be reached).
std::optional<MonitorFisico> monitor_de_agarre(std::int64_t x, std::int64_t y, const std::vector<MonitorFisico>& monitores);

// Where the system puts a window it places itself: the primary monitor, else the first; none
// without monitors.
std::optional<MonitorFisico> monitor_principal_de(const std::vector<MonitorFisico>& monitores);

// A remembered inner size made to fit `monitor`: each side no larger than the monitor's and no
// smaller than the minimum (which wins over a smaller monitor). All in physical pixels.
std::pair<int, int> tamano_en_monitor(std::int64_t ancho, std::int64_t alto, const MonitorFisico& monitor,
                                      std::int64_t ancho_minimo, std::int64_t alto_minimo);

// Physical pixels as logical ones at `escala` (an unusable scale counts as 1), at least 1.
int a_logicos(std::int64_t fisicos, double escala);

}  // namespace quendra
