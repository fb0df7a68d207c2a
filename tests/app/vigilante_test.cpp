/*
 * Tests vigilar_hilo_principal by giving it an EntornoVigilante whose publicar, dormir and anotar
 * are swapped for test code. Simulacion runs the queued probes inside dormir, but only in cycles
 * marked as responsive, so each case can script when the main thread stalls. The last test uses a
 * real thread that blocks for a while instead. Together they check that a line is written only
 * when responsiveness changes, that publishing continues through stalls, and that the watcher
 * stops when publishing fails.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/arranque/vigilante.h"

namespace quendra {
namespace {

using namespace std::chrono_literals;

// A simulated main thread: probes queue up; each cycle's sleep decides whether the main thread gets to
// run what is queued.
struct Simulacion {
    std::deque<std::function<void()>> cola;
    std::vector<bool> responde;  // per cycle
    std::size_t ciclo = 0;
    std::vector<std::string> lineas;
    int publicados = 0;

    EntornoVigilante entorno() {
        EntornoVigilante e;
        e.publicar = [this](std::function<void()> t) {
            ++publicados;
            cola.push_back(std::move(t));
            return true;
        };
        e.dormir = [this](std::chrono::milliseconds) {
            // Cycles beyond the end of responde count as responsive, so an empty vector means the
            // thread always responds.
            if (ciclo < responde.size() ? responde[ciclo] : true) {
                // In a non-responsive cycle the probes stay queued, and they all run in order in
                // the next responsive cycle.
                while (!cola.empty()) {
                    cola.front()();
                    cola.pop_front();
                }
            }
            ++ciclo;
        };
        e.anotar = [this](std::string_view l) { lineas.emplace_back(l); };
        return e;
    }
};

TEST(Vigilante, SoloAnotaLosCambios) {
    const std::string no(kTextoNoResponde), si(kTextoResponde);
    struct Caso {
        const char* nombre;
        std::vector<bool> responde;
        std::vector<std::string> lineas;
    };
    // Only changes are noted: four stalled cycles followed by one responsive cycle give one "no"
    // line and then one "sí" line.
    const Caso casos[] = {
        {"siempre responde", {}, {}},
        {"bloqueado unos 10 s al principio", {false, false, false, false, true}, {no, si}},
        {"dos paradas", {true, false, true, true, false, false, true}, {no, si, no, si}},
        {"parado hasta el final", std::vector<bool>(120, false), {no}},
    };
    for (const auto& c : casos) {
        Simulacion s;
        s.responde = c.responde;
        vigilar_hilo_principal(s.entorno());
        EXPECT_EQ(s.lineas, c.lineas) << c.nombre;
        // One probe is published in every cycle, including stalled ones, so this count is 120 in
        // every case.
        EXPECT_EQ(s.publicados, 120) << c.nombre << ": 120 cycles, then it ends silently";
    }
}

TEST(Vigilante, TerminaSiNoPuedePublicar) {
    Simulacion s;
    auto e = s.entorno();
    int intentos = 0;
    const auto publicar = e.publicar;
    // The first two calls succeed and the third returns false, after which the watcher makes no
    // more calls and notes nothing.
    e.publicar = [&](std::function<void()> t) { return ++intentos < 3 && publicar(std::move(t)); };
    vigilar_hilo_principal(e);
    EXPECT_EQ(intentos, 3);
    EXPECT_TRUE(s.lineas.empty());
}

// With real threads and a short cycle: a main loop blocked for several cycles gives exactly one line
// of each kind.
TEST(Vigilante, HiloPrincipalReal) {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> cola;
    bool fin = false;
    std::thread principal([&] {
        for (int vuelta = 0;; ++vuelta) {
            std::function<void()> t;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return fin || !cola.empty(); });
                if (fin) return;
                t = std::move(cola.front());
                cola.pop_front();
            }
            t();
            // This sleep of 700 ms lasts about seven 100 ms cycles, so the probes published during
            // it wait in the queue.
            if (vuelta == 2) std::this_thread::sleep_for(700ms);  // the stall
        }
    });
    std::vector<std::string> lineas;
    std::mutex ml;
    EntornoVigilante e;
    e.publicar = [&](std::function<void()> t) {
        std::lock_guard lock(m);
        cola.push_back(std::move(t));
        cv.notify_one();
        return true;
    };
    e.dormir = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    e.anotar = [&](std::string_view l) {
        std::lock_guard lock(ml);
        lineas.emplace_back(l);
    };
    e.ciclos = 14;
    e.periodo = 100ms;
    vigilar_hilo_principal(e);
    {
        std::lock_guard lock(m);
        // Setting fin under the lock and notifying wakes the thread from its wait so that join can
        // return.
        fin = true;
        cv.notify_one();
    }
    principal.join();
    EXPECT_EQ(lineas, (std::vector<std::string>{std::string(kTextoNoResponde), std::string(kTextoResponde)}));
}

}  // namespace
}  // namespace quendra
