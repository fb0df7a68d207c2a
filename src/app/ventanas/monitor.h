#pragma once
// "monitor.json": which monitor last held the main window and whether the window was maximised
// there, so that a maximised main window reopens maximised on the same monitor. Qt-free.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acciones/aplicacion.h"

namespace quendra {

// Record MonitorPrincipal: the top-left corner of the monitor, in physical pixels.
struct MonitorPrincipal {
    bool maximizada = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Compact JSON, keys in the order maximizada, x, y: {"maximizada":true,"x":-1920,"y":0}.
std::string escribir_monitor(const MonitorPrincipal& m);

// The corner of the monitor to reopen the window maximised on. Read leniently: any JSON object
// counts, but only `maximizada` exactly true with integer `x` and `y` that fit 64 signed bits (no
// fractions, 1920.0 included) gives a corner; anything else, broken JSON included, gives none.
std::optional<std::pair<std::int64_t, std::int64_t>> esquina_a_restaurar(std::string_view texto);

// The first monitor, in the order listed, whose top-left corner is exactly (x, y).
std::optional<std::size_t> monitor_en_esquina(const std::vector<std::pair<int, int>>& esquinas, std::int64_t x,
                                              std::int64_t y);

// "monitor.json" in the application folder; none when the folder is not known. Creates nothing.
std::optional<std::filesystem::path> ruta_monitor(const Aplicacion& app);

}  // namespace quendra
