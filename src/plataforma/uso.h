#pragma once
// Signs that a desktop program still uses a file: a process holding it open, a window whose title
// shows it, and whether a given process still runs. Each probe blocks and asks the system; weighing
// them into a verdict is the documents' business.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quendra {

// Whether a process of this user other than ours has the file open, or an office suite left its
// lock file (".~lock.<name>#") beside it. A missing file is held by nobody. An error when the
// process table or the place of that lock file cannot be read: callers must count that as held,
// never as free.
std::expected<bool, std::string> fichero_retenido(const std::filesystem::path& ruta);

struct VentanaTitulada {
    std::uint32_t pid = 0;  // 0 when the window does not say whose it is
    std::string titulo;     // as the window gives it; not necessarily valid UTF-8
};

// The desktop's top-level windows with their titles, minimised ones included. None when the list
// cannot be read at all (no display).
std::optional<std::vector<VentanaTitulada>> ventanas_tituladas();

// Whether the process still runs; one that ended but was not reaped yet has ended.
bool proceso_vivo(std::uint32_t pid);

// When the process started, in the system's own count (clock ticks since boot here), which no later
// process given the same id shares; none when it cannot be read.
std::optional<std::uint64_t> inicio_proceso(std::uint32_t pid);

}  // namespace quendra
