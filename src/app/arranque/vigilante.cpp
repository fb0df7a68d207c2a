/*
 * Watches the main thread with one probe per cycle: post a flag-setting task, sleep one period,
 * then read the flag. Only a change is logged, so a long stall is noted once on entering and once
 * on leaving. The loop ends after `ciclos` cycles, or at once when posting fails.
 */
#include "app/arranque/vigilante.h"

#include <atomic>
#include <memory>
#include <thread>

#include "acciones/aplicacion.h"
#include "util/arranque_log.h"

namespace quendra {

void vigilar_hilo_principal(const EntornoVigilante& e) {
    bool parado = false;
    for (int ciclo = 0; ciclo < e.ciclos; ++ciclo) {
        // A fresh flag per cycle: a late probe of an earlier cycle must not count for this one.
        auto hecho = std::make_shared<std::atomic<bool>>(false);
        if (!e.publicar([hecho] { hecho->store(true); })) return;
        e.dormir(e.periodo);
        const bool respondio = hecho->load();
        if (!respondio && !parado) e.anotar(kTextoNoResponde);
        if (respondio && parado) e.anotar(kTextoResponde);
        // Whether this cycle's probe went unanswered, so the next cycle only logs a change.
        parado = !respondio;
    }
}

void vigilar_hilo_principal(Aplicacion& app) {
    EntornoVigilante e;
    e.publicar = [&app](std::function<void()> tarea) { return app.en_hilo_principal(std::move(tarea)); };
    e.dormir = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    e.anotar = [](std::string_view texto) { escribir_log(texto); };
    vigilar_hilo_principal(e);
}

}  // namespace quendra
