#pragma once
// The main-thread watchdog: for the first minutes of a run, notes in the start-up log when the main
// thread (which owns every window) stops handling work for more than a cycle, and when it resumes.

#include <chrono>
#include <functional>
#include <string_view>

namespace quendra {

class Aplicacion;

inline constexpr int kCiclosVigilante = 120;
inline constexpr std::chrono::seconds kPeriodoVigilante{3};
inline constexpr std::string_view kTextoNoResponde = "WATCHDOG: el hilo principal no responde (mas de 3 s)";
inline constexpr std::string_view kTextoResponde = "WATCHDOG: el hilo principal vuelve a responder";

// What the watchdog needs from the world; tests drive it without waiting or a real main thread.
struct EntornoVigilante {
    // Posts a task to the main thread; false when the event loop is gone.
    std::function<bool(std::function<void()>)> publicar;
    std::function<void(std::chrono::milliseconds)> dormir;
    std::function<void(std::string_view)> anotar;
    int ciclos = kCiclosVigilante;
    std::chrono::milliseconds periodo = kPeriodoVigilante;
};

void vigilar_hilo_principal(const EntornoVigilante& entorno);

// The thread body as the application starts it: the application's main thread, the real clock and
// the start-up log.
void vigilar_hilo_principal(Aplicacion& app);

}  // namespace quendra
