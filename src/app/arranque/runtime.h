#pragma once
// The asynchronous runtime: a pool for tasks (asynchronous commands, background loops), a pool for
// long blocking work (files, archives, external programs) and timers. Qt-free, on standalone Asio.
//
// Tasks never see each other's exceptions: a task that throws is ended there, logged without its
// payload, and the pool thread goes on. Work queued when the runtime stops is destroyed without
// running; whoever owes a reply must answer from its destructor (the command dispatcher does).
// Every member function is safe from any thread.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>

#include "util/al_salir.h"

namespace quendra {

struct OpcionesRuntime {
    // Threads of the task pool; 0 picks twice the cores, at least 4 (a task may block its thread
    // while it waits for the blocking pool, so the pool is kept wider than the machine).
    unsigned hilos_tareas = 0;
    // Threads of the blocking pool; 0 picks 32.
    unsigned hilos_bloqueantes = 0;
};

// A pending timer. Cancelling is idempotent and safe from any thread; after it returns the timer's
// function will not start (one already running finishes).
class Temporizador;
using ManejadorTemporizador = std::shared_ptr<Temporizador>;
void cancelar(const ManejadorTemporizador& temporizador);

class Runtime final {
public:
    explicit Runtime(OpcionesRuntime opciones = {});
    ~Runtime();  // stops the runtime (see detener)
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts `tarea` on the task pool without keeping a handle to it.
    void lanzar(std::function<void()> tarea);

    // Starts `tarea` on the blocking pool without keeping a handle to it.
    void lanzar_bloqueante(std::function<void()> tarea);

    // The same, for a job that gets the runtime's stop (parada) and declares how the exit meets it.
    // The two above are waited for (AlSalir::esperar).
    void lanzar(std::function<void(std::stop_token)> tarea, AlSalir al_salir);
    void lanzar_bloqueante(std::function<void(std::stop_token)> tarea, AlSalir al_salir);

    // The stop every job gets: asked when the application starts to close (through fuente_parada,
    // which the application handle's al_cerrar shares) and by detener at the latest.
    std::stop_token parada() const;
    std::stop_source fuente_parada() const;

    // Runs `trabajo` on the blocking pool and waits for its result on the calling thread (a task
    // thread, typically). Called from a blocking-pool thread it runs in place, so blocking work that
    // nests cannot starve its own pool. An exception of `trabajo` reaches the caller.
    template <class F>
    std::invoke_result_t<F&> esperar_bloqueante(F trabajo);

    // Runs `funcion` on the task pool once `espera` has passed, unless cancelled first.
    ManejadorTemporizador despues_de(std::chrono::steady_clock::duration espera, std::function<void()> funcion);

    // Runs `funcion` on the task pool every `intervalo` (the first run after one interval) while it
    // answers true and the timer is not cancelled. The next interval starts when a run ends, so
    // runs never overlap.
    ManejadorTemporizador cada(std::chrono::steady_clock::duration intervalo, std::function<bool()> funcion);

    // Stops both pools: running work finishes, queued work and pending timers are destroyed here,
    // unrun (so whatever they own is released while the caller's world still exists). Work handed
    // over afterwards is dropped the same way. The blocking pool's queued work goes before the
    // running tasks are waited for, so a task waiting for such a job (esperar_bloqueante) ends.
    // Idempotent; called by the destructor. Must not be called from a pool thread.
    void detener();

    // The exit's stop, bounded: asks the stop, drops what has not started, and waits until no job
    // declared AlSalir::esperar runs, at most `limite`. True when nothing runs any more, the pools
    // then stopped as by detener; false when a job still runs (past the bound, or one declared
    // AlSalir::abandonar): the pools are left as they are and the caller must end the process
    // without running destructors (terminar_sin_esperar). Not from a pool thread.
    bool detener_en(std::chrono::steady_clock::duration limite);

    // Whether detener has stopped the pools (set once no queued work can start any more), so that
    // long-running loops can end.
    bool detenido() const;

    // Whether the calling thread is one of this runtime's blocking-pool threads.
    bool en_hilo_bloqueante() const;

    // The task pool's executor, for Asio objects (the beacon's sockets) whose handlers run as tasks.
    // Such objects must live in their pending handlers: detener destroys those with the pool. Only
    // before detener.
    asio::any_io_executor ejecutor_tareas() const;

    // One thread for loopback sockets (the beacon): their handlers are tiny, and many pool threads
    // contending for one queue serve them several times slower than one. Same rules as above.
    asio::any_io_executor ejecutor_sockets() const;

    struct Estado;

private:
    std::shared_ptr<Estado> estado_;
};

template <class F>
std::invoke_result_t<F&> Runtime::esperar_bloqueante(F trabajo) {
    using R = std::invoke_result_t<F&>;
    if (en_hilo_bloqueante()) {
        return trabajo();
    }
    auto promesa = std::make_shared<std::promise<R>>();
    auto futuro = promesa->get_future();
    auto funcion = std::make_shared<F>(std::move(trabajo));
    // The job alone holds the promise, so a job dropped unrun breaks it and the wait ends.
    lanzar_bloqueante([promesa = std::move(promesa), funcion] {
        try {
            if constexpr (std::is_void_v<R>) {
                (*funcion)();
                promesa->set_value();
            } else {
                promesa->set_value((*funcion)());
            }
        } catch (...) {
            promesa->set_exception(std::current_exception());
        }
    });
    return futuro.get();
}

}  // namespace quendra
