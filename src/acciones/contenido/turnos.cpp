#include "acciones/contenido/turnos.h"

#include <deque>
#include <mutex>

#include "plataforma/memoria.h"

namespace quendra {

namespace {

struct ColaExtracciones {
    std::mutex mutex;
    std::size_t en_curso = 0;
    // Each hands a new turn to its work (the turn is already counted in en_curso).
    std::deque<std::function<void()>> esperando;
};

ColaExtracciones& cola() {
    static ColaExtracciones c;
    return c;
}

// A turn given back: it goes to the first in line, or is freed. Starting the next one may drop its
// task at once, which gives that turn back too: such returns nested on this thread are counted and
// handled by the outermost loop, so a long line never deepens the stack.
void pasar_turno() noexcept {
    thread_local int anidado = 0;
    thread_local std::size_t pendientes = 0;
    ++pendientes;
    if (anidado > 0) return;
    ++anidado;
    auto& c = cola();
    while (pendientes > 0) {
        --pendientes;
        std::function<void()> siguiente;
        {
            std::lock_guard lock(c.mutex);
            if (c.esperando.empty()) {
                --c.en_curso;
                continue;
            }
            siguiente = std::move(c.esperando.front());
            c.esperando.pop_front();
        }
        try {
            siguiente();
        } catch (...) {
            // Its turn went back with the task that could not start.
        }
    }
    --anidado;
}

}  // namespace

class TurnoExtraccion final {
public:
    TurnoExtraccion() = default;
    TurnoExtraccion(const TurnoExtraccion&) = delete;
    TurnoExtraccion& operator=(const TurnoExtraccion&) = delete;
    ~TurnoExtraccion() { pasar_turno(); }
};

void con_turno_extraccion(std::function<void(std::function<void()>)> lanzar, std::function<void(Turno)> trabajo) {
    // Extractions run on whichever pool thread is free: their megabytes must not stay behind in
    // each thread's heap, or the bound on how many run at once would not bound the memory.
    static std::once_flag ajustado;
    std::call_once(ajustado, devolver_bloques_grandes);
    auto& c = cola();
    {
        std::lock_guard lock(c.mutex);
        if (c.en_curso >= EXTRACCIONES_A_LA_VEZ) {
            c.esperando.push_back([lanzar = std::move(lanzar), trabajo = std::move(trabajo)] {
                auto turno = std::make_shared<TurnoExtraccion>();
                auto tarea = [trabajo, turno = std::move(turno)]() mutable { trabajo(std::move(turno)); };
                if (lanzar) {
                    lanzar(std::move(tarea));
                } else {
                    tarea();
                }
            });
            return;
        }
        ++c.en_curso;
    }
    trabajo(std::make_shared<TurnoExtraccion>());
}

std::size_t extracciones_en_espera() {
    auto& c = cola();
    std::lock_guard lock(c.mutex);
    return c.esperando.size();
}

}  // namespace quendra
