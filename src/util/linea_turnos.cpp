#include "util/linea_turnos.h"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace quendra {

namespace {

struct Espera {
    LineaTurnos::Lanzar lanzar;
    std::function<void()> trabajo;
    std::size_t bytes = 0;
};

}  // namespace

struct LineaTurnos::Estado {
    const std::size_t a_la_vez;
    const std::size_t max_espera;
    const std::size_t max_bytes_espera;
    mutable std::mutex m;
    std::size_t en_curso = 0;
    std::size_t bytes_espera = 0;
    std::deque<Espera> cola;
};

namespace {

void lanzar_con_turno(const std::shared_ptr<LineaTurnos::Estado>& estado, Espera e);
void pasar_turno(std::shared_ptr<LineaTurnos::Estado> estado, Espera e);

// Held by a call's work while it exists: its end hands the turn to the first call waiting (outside
// the lock: handing over may run that one in place, or drop it unrun, at once).
class Turno final {
public:
    explicit Turno(std::shared_ptr<LineaTurnos::Estado> e) : estado_(std::move(e)) {}
    Turno(const Turno&) = delete;
    Turno& operator=(const Turno&) = delete;
    ~Turno() {
        std::optional<Espera> siguiente;
        {
            const std::lock_guard l(estado_->m);
            if (estado_->cola.empty()) {
                --estado_->en_curso;
            } else {
                siguiente = std::move(estado_->cola.front());
                estado_->cola.pop_front();
                estado_->bytes_espera -= siguiente->bytes;
            }
        }
        if (siguiente) pasar_turno(std::move(estado_), std::move(*siguiente));
    }

private:
    std::shared_ptr<LineaTurnos::Estado> estado_;
};

// Turns handed over on this thread and not launched yet. A call launched in a hand-over may end at
// once (run in place, or dropped unrun by a stopping pool) and hand its turn on in turn: that goes
// here and the first hand-over launches it, so a long line drains in a loop, never in a chain of
// nested calls as deep as the line.
struct Entrega {
    std::shared_ptr<LineaTurnos::Estado> estado;
    Espera espera;
};
thread_local std::deque<Entrega>* entregas_pendientes = nullptr;

void pasar_turno(std::shared_ptr<LineaTurnos::Estado> estado, Espera e) {
    if (entregas_pendientes != nullptr) {
        entregas_pendientes->push_back(Entrega{std::move(estado), std::move(e)});
        return;
    }
    std::deque<Entrega> pendientes;
    pendientes.push_back(Entrega{std::move(estado), std::move(e)});
    struct Bucle {
        explicit Bucle(std::deque<Entrega>& p) { entregas_pendientes = &p; }
        Bucle(const Bucle&) = delete;
        Bucle& operator=(const Bucle&) = delete;
        ~Bucle() { entregas_pendientes = nullptr; }
    } bucle(pendientes);
    while (!pendientes.empty()) {
        Entrega siguiente = std::move(pendientes.front());
        pendientes.pop_front();
        try {
            lanzar_con_turno(siguiente.estado, std::move(siguiente.espera));
        } catch (...) {
            // Its work could not start (or threw, run in place): its turn went back with it. This
            // runs in a turn's end, which must not throw.
        }
    }
}

void lanzar_con_turno(const std::shared_ptr<LineaTurnos::Estado>& estado, Espera e) {
    auto turno = std::make_shared<Turno>(estado);
    auto trabajo = [turno = std::move(turno), trabajo = std::move(e.trabajo)]() mutable {
        // The turn ends with the work itself, not with whatever still holds this function.
        auto propio = std::move(turno);
        auto t = std::move(trabajo);
        t();
    };
    if (e.lanzar) {
        e.lanzar(std::move(trabajo));
    } else {
        trabajo();
    }
}

}  // namespace

LineaTurnos::LineaTurnos(std::size_t a_la_vez, std::size_t max_espera, std::size_t max_bytes_espera)
    : estado_(std::make_shared<Estado>(a_la_vez, max_espera, max_bytes_espera)) {}

bool LineaTurnos::entrar(Lanzar lanzar, std::function<void()> trabajo, std::size_t bytes) {
    {
        const std::lock_guard l(estado_->m);
        if (estado_->en_curso >= estado_->a_la_vez) {
            if (estado_->cola.size() >= estado_->max_espera ||
                bytes > estado_->max_bytes_espera - estado_->bytes_espera) {
                return false;
            }
            estado_->cola.push_back(Espera{std::move(lanzar), std::move(trabajo), bytes});
            estado_->bytes_espera += bytes;
            return true;
        }
        ++estado_->en_curso;
    }
    lanzar_con_turno(estado_, Espera{std::move(lanzar), std::move(trabajo), bytes});
    return true;
}

std::size_t LineaTurnos::en_curso() const {
    const std::lock_guard l(estado_->m);
    return estado_->en_curso;
}

std::size_t LineaTurnos::en_espera() const {
    const std::lock_guard l(estado_->m);
    return estado_->cola.size();
}

}  // namespace quendra
