#include "app/arranque/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "util/arranque_log.h"

namespace quendra {

namespace {

unsigned hilos_o_defecto(unsigned pedidos, unsigned defecto) { return pedidos != 0 ? pedidos : defecto; }

unsigned hilos_tareas_defecto() {
    const unsigned nucleos = std::max(1u, std::thread::hardware_concurrency());
    return std::max(4u, 2 * nucleos);
}

// The runtime whose blocking job the current thread is running, if any.
thread_local const void* bloqueante_de = nullptr;

// A task's exception ends the task, never the pool thread. The message is not logged: it may carry
// what a page sent.
void ejecutar_protegido(const std::function<void()>& tarea) noexcept {
    try {
        tarea();
    } catch (...) {
        escribir_log("runtime: una tarea termino con una excepcion");
    }
}

}  // namespace

// Shared with the timers' handles, so a late cancel never reaches a destroyed pool.
struct Runtime::Estado {
    // Held shared while work is handed to a pool, exclusively to close the door before stopping.
    std::shared_mutex puerta;
    bool cerrado = false;
    std::atomic<bool> detenido{false};
    std::once_flag una_vez;
    std::once_flag parar_una_vez;
    std::stop_source parada;
    // Jobs running now, by how the exit meets them.
    std::mutex mutex_en_curso;
    std::condition_variable fin_de_uno;
    std::size_t esperados = 0;
    std::size_t abandonados = 0;
    std::optional<asio::thread_pool> tareas;
    std::optional<asio::thread_pool> bloqueantes;
    std::optional<asio::thread_pool> sockets;
};

namespace {

// Counts a job as running for as long as it runs, so that the exit knows what it would wait for.
class EnCurso {
public:
    EnCurso(Runtime::Estado& estado, AlSalir al_salir) : estado_(estado), al_salir_(al_salir) {
        std::lock_guard lock(estado_.mutex_en_curso);
        ++cuenta();
    }
    ~EnCurso() {
        {
            std::lock_guard lock(estado_.mutex_en_curso);
            --cuenta();
        }
        estado_.fin_de_uno.notify_all();
    }
    EnCurso(const EnCurso&) = delete;
    EnCurso& operator=(const EnCurso&) = delete;

private:
    std::size_t& cuenta() { return al_salir_ == AlSalir::abandonar ? estado_.abandonados : estado_.esperados; }
    Runtime::Estado& estado_;
    AlSalir al_salir_;
};

}  // namespace

class Temporizador {
public:
    std::shared_ptr<Runtime::Estado> runtime;
    std::mutex mutex;
    bool cancelado = false;
    std::weak_ptr<asio::steady_timer> reloj;  // owned by its pending wait, so it dies with the pool
};

void cancelar(const ManejadorTemporizador& temporizador) {
    if (!temporizador) {
        return;
    }
    std::shared_lock puerta(temporizador->runtime->puerta);
    std::lock_guard lock(temporizador->mutex);
    temporizador->cancelado = true;
    if (temporizador->runtime->cerrado) {
        return;  // the pool and its timers are gone or going
    }
    if (auto reloj = temporizador->reloj.lock()) {
        reloj->cancel();
    }
}

Runtime::Runtime(OpcionesRuntime opciones) : estado_(std::make_shared<Estado>()) {
    estado_->tareas.emplace(hilos_o_defecto(opciones.hilos_tareas, hilos_tareas_defecto()));
    estado_->bloqueantes.emplace(hilos_o_defecto(opciones.hilos_bloqueantes, 32));
    estado_->sockets.emplace(1);
}

Runtime::~Runtime() { detener(); }

void Runtime::lanzar(std::function<void()> tarea) {
    lanzar([tarea = std::move(tarea)](std::stop_token) { tarea(); }, AlSalir::esperar);
}

void Runtime::lanzar_bloqueante(std::function<void()> tarea) {
    lanzar_bloqueante([tarea = std::move(tarea)](std::stop_token) { tarea(); }, AlSalir::esperar);
}

void Runtime::lanzar(std::function<void(std::stop_token)> tarea, AlSalir al_salir) {
    std::shared_lock puerta(estado_->puerta);
    if (estado_->cerrado) {
        return;  // dropped unrun: `tarea` is destroyed on return
    }
    asio::post(*estado_->tareas, [estado = estado_.get(), al_salir, tarea = std::move(tarea)] {
        const EnCurso en_curso(*estado, al_salir);
        ejecutar_protegido([&] { tarea(estado->parada.get_token()); });
    });
}

void Runtime::lanzar_bloqueante(std::function<void(std::stop_token)> tarea, AlSalir al_salir) {
    std::shared_lock puerta(estado_->puerta);
    if (estado_->cerrado) {
        return;
    }
    asio::post(*estado_->bloqueantes, [estado = estado_.get(), al_salir, tarea = std::move(tarea)] {
        const EnCurso en_curso(*estado, al_salir);
        const void* antes = bloqueante_de;
        bloqueante_de = estado;
        ejecutar_protegido([&] { tarea(estado->parada.get_token()); });
        bloqueante_de = antes;
    });
}

std::stop_token Runtime::parada() const { return estado_->parada.get_token(); }

std::stop_source Runtime::fuente_parada() const { return estado_->parada; }

bool Runtime::detenido() const { return estado_->detenido.load(); }

bool Runtime::en_hilo_bloqueante() const { return bloqueante_de == estado_.get(); }

asio::any_io_executor Runtime::ejecutor_tareas() const { return estado_->tareas->get_executor(); }

asio::any_io_executor Runtime::ejecutor_sockets() const { return estado_->sockets->get_executor(); }

namespace {

// One wait of a timer; re-arms itself while the function asks for more. A run counts as a job the
// exit waits for.
void esperar(const std::shared_ptr<asio::steady_timer>& reloj, const ManejadorTemporizador& estado,
             std::chrono::steady_clock::duration intervalo, std::shared_ptr<std::function<bool()>> funcion) {
    reloj->async_wait([reloj, estado, intervalo, funcion](const std::error_code& error) {
        if (error) {
            return;  // cancelled, or the runtime is stopping
        }
        {
            std::lock_guard lock(estado->mutex);
            if (estado->cancelado) {
                return;
            }
        }
        bool seguir = false;
        {
            const EnCurso en_curso(*estado->runtime, AlSalir::esperar);
            ejecutar_protegido([&] { seguir = (*funcion)(); });
        }
        if (!seguir) {
            return;
        }
        std::lock_guard lock(estado->mutex);
        if (estado->cancelado) {
            return;
        }
        reloj->expires_after(intervalo);
        esperar(reloj, estado, intervalo, funcion);
    });
}

}  // namespace

ManejadorTemporizador Runtime::cada(std::chrono::steady_clock::duration intervalo, std::function<bool()> funcion) {
    auto temporizador = std::make_shared<Temporizador>();
    temporizador->runtime = estado_;
    std::shared_lock puerta(estado_->puerta);
    if (estado_->cerrado) {
        temporizador->cancelado = true;
        return temporizador;
    }
    auto reloj = std::make_shared<asio::steady_timer>(*estado_->tareas, intervalo);
    std::lock_guard lock(temporizador->mutex);
    temporizador->reloj = reloj;
    esperar(reloj, temporizador, intervalo, std::make_shared<std::function<bool()>>(std::move(funcion)));
    return temporizador;
}

ManejadorTemporizador Runtime::despues_de(std::chrono::steady_clock::duration espera, std::function<void()> funcion) {
    return cada(espera, [funcion = std::move(funcion)] {
        funcion();
        return false;
    });
}

namespace {

// Asks the stop and closes the door: from here on nothing new reaches the pools (running work that
// hands on more sees the door closed and drops it), and nothing queued starts.
void parar(Runtime::Estado& estado) {
    std::call_once(estado.parar_una_vez, [&estado] {
        estado.parada.request_stop();
        {
            std::unique_lock puerta(estado.puerta);
            estado.cerrado = true;
        }
        estado.tareas->stop();
        estado.bloqueantes->stop();
        estado.sockets->stop();
        estado.detenido = true;
    });
}

}  // namespace

bool Runtime::detener_en(std::chrono::steady_clock::duration limite) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    parar(*estado_);
    {
        std::unique_lock lock(estado_->mutex_en_curso);
        estado_->fin_de_uno.wait_until(lock, fin, [this] { return estado_->esperados == 0; });
        if (estado_->esperados != 0 || estado_->abandonados != 0) return false;
    }
    // Nothing runs: the joins end at once.
    detener();
    return true;
}

void Runtime::detener() {
    std::call_once(estado_->una_vez, [this] {
        parar(*estado_);
        // Destroying the pools destroys their queued work and pending timers, unrun, here and now.
        // Blocking work may hold sockets and timers of the other two, so it goes first; and it goes
        // before the tasks are joined, so that a task waiting for a blocking job that will never run
        // (a broken promise then) is not waited for in turn.
        estado_->bloqueantes->join();
        estado_->bloqueantes.reset();
        estado_->tareas->join();
        estado_->sockets->join();
        estado_->sockets.reset();
        estado_->tareas.reset();
    });
}

}  // namespace quendra
