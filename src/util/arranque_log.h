#pragma once
// The start-up log "arranque.log": one line per event of the run's start and of configuration, with
// the seconds since the log was started. Callable from any thread; never fails.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quendra {

// Its name in the application folder.
inline constexpr const char* kFicheroLogArranque = "arranque.log";
// A log larger than this at the start of a run is deleted first.
inline constexpr std::uintmax_t kLimiteLogArranque = 200000;

// One log: a path and a start instant, each set once. The process has one (below); tests make their own.
class LogArranque {
public:
    using Reloj = std::chrono::steady_clock;

    void iniciar(const std::filesystem::path& ruta);
    void escribir(std::string_view mensaje) const;

    // The line as written: "+<s.ss>s <mensaje>\n".
    static std::string formatear(Reloj::duration transcurrido, std::string_view mensaje);

private:
    mutable std::mutex mutex_;  // guards only the set-once cells, never the file
    std::optional<std::filesystem::path> ruta_;
    std::optional<Reloj::time_point> inicio_;
};

LogArranque& log_arranque();

inline void iniciar_log(const std::filesystem::path& ruta) { log_arranque().iniciar(ruta); }
inline void escribir_log(std::string_view mensaje) { log_arranque().escribir(mensaje); }

}  // namespace quendra
