#include "acciones/ocr/turno_lectura.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quendra {

namespace {

using Lanzador = std::function<void(std::function<void()>)>;

struct Pendiente {
    Lanzador lanzar;
    std::function<void()> trabajo;
};

struct Turnos {
    std::mutex mutex;
    std::size_t en_curso = 0;
    std::deque<Pendiente> cola;
};

// Never destroyed: a call may end on a pool thread while the process exits.
Turnos& turnos() {
    static auto* t = new Turnos;
    return *t;
}

void lanzar_admitida(Pendiente p);

// Held by an admitted call's work while it exists: its end hands the turn to the next one in the
// queue (outside the lock: handing over may run it in place, or destroy it unrun, at once).
struct Turno {
    Turno() = default;
    Turno(const Turno&) = delete;
    Turno& operator=(const Turno&) = delete;
    ~Turno() {
        std::optional<Pendiente> siguiente;
        {
            auto& t = turnos();
            const std::lock_guard l(t.mutex);
            if (t.cola.empty()) {
                --t.en_curso;
            } else {
                siguiente = std::move(t.cola.front());
                t.cola.pop_front();
            }
        }
        if (siguiente) lanzar_admitida(std::move(*siguiente));
    }
};

void lanzar_admitida(Pendiente p) {
    auto turno = std::make_shared<Turno>();
    auto trabajo = [turno = std::move(turno), trabajo = std::move(p.trabajo)]() mutable {
        // The turn ends with the work itself, not with whatever still holds this function.
        auto propio = std::move(turno);
        auto t = std::move(trabajo);
        t();
    };
    if (p.lanzar) {
        p.lanzar(std::move(trabajo));
    } else {
        trabajo();
    }
}

}  // namespace

void en_turno_de_lectura(Lanzador lanzar, std::function<void()> trabajo) {
    {
        auto& t = turnos();
        const std::lock_guard l(t.mutex);
        if (t.en_curso >= kLecturasALaVez) {
            t.cola.push_back(Pendiente{std::move(lanzar), std::move(trabajo)});
            return;
        }
        ++t.en_curso;
    }
    lanzar_admitida(Pendiente{std::move(lanzar), std::move(trabajo)});
}

std::size_t lecturas_en_curso() {
    auto& t = turnos();
    const std::lock_guard l(t.mutex);
    return t.en_curso;
}

std::size_t lecturas_en_espera() {
    auto& t = turnos();
    const std::lock_guard l(t.mutex);
    return t.cola.size();
}

}  // namespace quendra
