// The exit once the event loop is over, in a real process: a job that ignores the stop it was given,
// or last steps that hang, keep the process no longer than the exit's bound, which then ends it
// without destructors, and the programs such a job started with it, also one it starts meanwhile; a
// job that obeys the stop lets the process end normally.

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "app/arranque/runtime.h"
#include "soporte/entorno.h"
#include "soporte/programa.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

// Whether process `pid` still runs (a process that ended but was not reaped yet does not).
bool corre(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string campo, estado;
    if (!(stat >> campo) || !std::getline(stat, campo, ')') || !(stat >> estado)) return false;
    return estado != "Z" && estado != "X";
}

TEST(SalidaEnPlazo, NingunTrabajoRetieneElProcesoMasAllaDelPlazo) {
    struct Caso {
        const char* modo;
        bool destructores;  // the end was the normal one
    };
    const Caso casos[] = {
        {"bloqueante-sorda", false},  // waited for up to the bound, then left running
        {"tarea-sorda", false},
        {"abandonada", false},       // never waited for
        {"cierre-colgado", false},   // the application's own last steps hang
        {"salida-atascada", false},  // the job holds a standard stream, blocked on a full pipe
        {"programa-sordo", false},   // the job waits for a program it started without its stop
        // ... and starts another as soon as it ends, also while the exit ends the process
        {"programas-en-cadena", false},
        {"obediente", true},         // hears the stop, ends, and the process ends normally
    };
    EntornoAislado entorno;
    // Every case waits for the exit's bound, so they all run at once and are then looked at in turn.
    const auto marca_de = [&](const Caso& c) { return entorno.raiz() / (std::string(c.modo) + ".marca"); };
    std::vector<std::unique_ptr<Programa>> programas;
    for (const auto& c : casos) {
        programas.push_back(std::make_unique<Programa>(entorno, QUENDRA_SALIDA_PRUEBA,
                                                       std::vector<std::string>{c.modo, marca_de(c).string()}));
    }
    for (std::size_t i = 0; i < std::size(casos); ++i) {
        const Caso& c = casos[i];
        Programa& programa = *programas[i];
        SCOPED_TRACE(c.modo);
        const fs::path marca = marca_de(c);
        const fs::path nota = marca.string() + ".programa";
        ASSERT_GT(programa.pid(), 0);
        const bool con_programas = std::string(c.modo).starts_with("programa");
        if (con_programas) {
            // The note outlives the process, which may have ended while earlier cases were looked at.
            pid_t primero = 0;
            ASSERT_TRUE(programa.esperar([&] { return static_cast<bool>(std::ifstream(nota) >> primero); }, false));
        }
        // The bound is far below this guard, which only keeps a broken exit from hanging the test.
        ASSERT_TRUE(programa.esperar([&] { return !programa.vivo(); }, false)) << "the process outlived its exit";
        const auto estado = programa.estado();
        ASSERT_TRUE(estado && WIFEXITED(*estado)) << "killed, not ended";
        EXPECT_EQ(WEXITSTATUS(*estado), 7);
        EXPECT_EQ(fs::exists(marca), c.destructores);
        if (con_programas) {
            std::ifstream pids(nota);
            for (pid_t iniciado = 0; pids >> iniciado;) {
                EXPECT_TRUE(programa.esperar([&] { return !corre(iniciado); }, false))
                    << "program " << iniciado << " outlived the process";
                if (corre(iniciado)) ::kill(iniciado, SIGKILL);
            }
        }
    }
}

// A job that says it runs, then ends once its stop is asked.
std::function<void(std::stop_token)> obediente(std::promise<void>& dentro) {
    return [&dentro](std::stop_token parada) {
        dentro.set_value();
        while (!parada.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
}

// In the process itself: every job gets the same stop, asked by the exit; the exit then waits for
// the jobs that obey it, but answers at once that a job declared to be left running still runs.
TEST(SalidaEnPlazo, LaParadaLlegaACadaTrabajoYUnoAbandonadoNoSeEspera) {
    Runtime runtime(OpcionesRuntime{2, 2});
    std::promise<void> dentro_tarea;
    std::promise<void> dentro_bloqueante;
    runtime.lanzar(obediente(dentro_tarea), AlSalir::esperar);
    runtime.lanzar_bloqueante(obediente(dentro_bloqueante), AlSalir::esperar);
    dentro_tarea.get_future().wait();
    dentro_bloqueante.get_future().wait();
    std::promise<void> soltar;
    auto soltar_f = soltar.get_future().share();
    std::promise<void> dentro_abandonada;
    runtime.lanzar_bloqueante(
        [&, soltar_f](std::stop_token) {
            dentro_abandonada.set_value();
            soltar_f.wait();
        },
        AlSalir::abandonar);
    dentro_abandonada.get_future().wait();
    const auto fuente = runtime.fuente_parada();
    EXPECT_FALSE(fuente.stop_requested());

    EXPECT_FALSE(runtime.detener_en(std::chrono::minutes(5)));
    EXPECT_TRUE(fuente.stop_requested());
    EXPECT_TRUE(runtime.detenido());
    // Work handed over now is dropped unrun.
    std::atomic<bool> corrio{false};
    runtime.lanzar_bloqueante([&](std::stop_token) { corrio = true; }, AlSalir::abandonar);
    soltar.set_value();
    runtime.detener();
    EXPECT_FALSE(corrio.load());

    Runtime otro(OpcionesRuntime{1, 1});
    std::promise<void> dentro;
    otro.lanzar_bloqueante(obediente(dentro), AlSalir::esperar);
    dentro.get_future().wait();
    EXPECT_TRUE(otro.detener_en(std::chrono::minutes(5)));
}

}  // namespace
}  // namespace quendra::pruebas
