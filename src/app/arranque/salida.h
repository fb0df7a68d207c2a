#pragma once
// The end of the process once the event loop is over, bounded by construction: whatever still runs
// then (a job that ignores its stop, a thread that hangs) keeps the process at most kPlazoSalida;
// past it, the process ends without running destructors, under that job. Closing's own work (locks
// given back, records and the windows' state saved) is done before the loop ends, so nothing the
// next run needs is lost; what a job cut off there writes, it writes atomically.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/arranque/runtime.h"

namespace quendra {

inline constexpr std::chrono::seconds kPlazoSalida{10};
// The pages and their web profile close before the event loop ends; the web engine then writes their
// cookies and storage on threads of its own, which takes a moment: an end that cuts the exit short
// comes no earlier than this after the loop ended.
inline constexpr std::chrono::seconds kEsperaMotorWeb{1};

// Says why in the start-up log, flushes the standard streams (waiting a second at most for either)
// and ends the process with `codigo`, running neither destructors nor exit handlers.
[[noreturn]] void terminar_sin_esperar(int codigo, const char* motivo);

// The exit's bound. Armed once the event loop has ended; from then on, unless it is destroyed first
// (the normal end: every job ended and the destructors ran), the process ends at the bound with the
// code given. Declared before everything the exit tears down, so that the bound covers it all.
class PlazoSalida final {
public:
    explicit PlazoSalida(std::chrono::steady_clock::duration limite = kPlazoSalida) : limite_(limite) {}
    ~PlazoSalida();
    PlazoSalida(const PlazoSalida&) = delete;
    PlazoSalida& operator=(const PlazoSalida&) = delete;

    void armar(int codigo);
    // What is left of the bound (all of it before armar).
    std::chrono::steady_clock::duration resto() const;
    // Since armar (nothing before it).
    std::chrono::steady_clock::duration transcurrido() const { return limite_ - resto(); }

private:
    std::chrono::steady_clock::duration limite_;
    std::chrono::steady_clock::time_point fin_{};
    std::mutex mutex_;
    std::condition_variable desarmado_;
    bool fuera_ = false;
    std::thread vigia_;
};

// The whole exit after the event loop: arms `plazo`, runs `cerrar` (the application's last steps:
// cutting transfers, ending its own threads), then stops the runtime within what is left of the
// bound. Returns when nothing runs any more, for the caller's destructors to run (still within the
// bound); otherwise the process ends here with `codigo`, kEsperaMotorWeb after the loop at the
// earliest.
void salir_en_plazo(PlazoSalida& plazo, Runtime& runtime, const std::function<void()>& cerrar, int codigo);

}  // namespace quendra
