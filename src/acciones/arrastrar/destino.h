#pragma once
// The folder under the mouse pointer, for the download queue: a download may only go into a folder
// the user has just pointed at, so the page asks for it and `bajada_crear` accepts only what was
// answered here, within the last 1799 seconds.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quendra {

// The command `destino_bajo_cursor`: the folder under the pointer when it exists as a folder, which
// is then remembered with this instant; null otherwise (and the remembered folder stays). Never an
// error.
std::expected<std::optional<std::string>, std::string> destino_bajo_cursor();

// The same over another look-up and clock.
std::optional<std::string> destino_bajo_cursor(const std::function<std::optional<std::filesystem::path>()>& bajo_puntero,
                                               std::chrono::steady_clock::time_point ahora);

}  // namespace quendra
