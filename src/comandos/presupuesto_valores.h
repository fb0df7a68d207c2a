#pragma once
// The process's budget of parsed argument values in flight. Each call's payload is bounded on its
// own (kLimiteValoresCarga); this bounds them together, so that any number of calls at once keeps
// the parsed trees within about 1 GiB. A call charges the values it keeps while they are counted and
// gives them back when its parsed tree is freed.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "comandos/llamada.h"

namespace quendra {

// Values in flight for the whole process: two payloads at their bound (about 0.3 GB of tree each
// at their peak). Never below one payload's bound, so a call accepted alone always gets its share.
inline constexpr std::size_t kPresupuestoValoresCarga = 2 * kLimiteValoresCarga;
static_assert(kPresupuestoValoresCarga >= kLimiteValoresCarga);

class PresupuestoValores;

// Values taken from a budget; they go back when it is destroyed. Move-only.
class ReservaValores final {
public:
    ReservaValores() = default;  // holds nothing and belongs to no budget
    ~ReservaValores() { devolver(); }
    ReservaValores(ReservaValores&& o) noexcept;
    ReservaValores& operator=(ReservaValores&& o) noexcept;
    ReservaValores(const ReservaValores&) = delete;
    ReservaValores& operator=(const ReservaValores&) = delete;

    bool activa() const { return presupuesto_ != nullptr; }
    std::size_t tomados() const { return tomados_; }

    // `n` more values kept. Past what was set aside, the rest is taken at once: the values exist
    // already, and the count must stay true.
    void usar(std::size_t n);
    // Gives back what was set aside and not used.
    void ajustar();
    // Gives back everything.
    void devolver();

private:
    friend class PresupuestoValores;
    ReservaValores(PresupuestoValores* p, std::size_t n, bool grande) : presupuesto_(p), tomados_(n), grande_(grande) {}

    PresupuestoValores* presupuesto_ = nullptr;
    std::size_t tomados_ = 0;
    std::size_t usados_ = 0;
    bool grande_ = false;  // set aside by reservar
};

class PresupuestoValores final {
public:
    explicit PresupuestoValores(std::size_t total) : total_(total) {}
    PresupuestoValores(const PresupuestoValores&) = delete;
    PresupuestoValores& operator=(const PresupuestoValores&) = delete;

    std::size_t total() const { return total_; }
    std::size_t en_uso() const;
    std::size_t en_espera() const;

    // Takes `n` at once, whatever is in use: for the small payloads, which never wait. They are
    // counted in en_uso() but hold back no call that waits: at most one is parsed per thread at a
    // time (a few MB of tree each), and on a busy page one may always be in flight, so waiting for
    // none could last for ever.
    ReservaValores tomar(std::size_t n);

    // Takes `n` (at most the total) once it fits beside the values of the others taken this way, after
    // every call that waits already. `seguir` gets
    // the values exactly once: at once on this thread when they fit now (`diferida` false), or later
    // on the thread that gives back what they needed (`diferida` true; it must hand the work on
    // rather than do it there). Nobody waits on a thread meanwhile.
    using Seguir = std::function<void(ReservaValores reserva, bool diferida)>;
    void reservar(std::size_t n, Seguir seguir);
    // The same, except that a call that would wait asks `al_esperar` first (under the budget's lock,
    // so it must not come back to this budget): when it answers false the call does not wait,
    // nothing is taken, `seguir` is never called and this answers false.
    bool reservar(std::size_t n, Seguir seguir, const std::function<bool()>& al_esperar);

private:
    friend class ReservaValores;
    void devolver(std::size_t n, bool grande);
    void anadir(std::size_t n, bool grande);

    struct Espera {
        std::size_t n;
        Seguir seguir;
    };

    const std::size_t total_;
    mutable std::mutex mutex_;
    std::size_t en_uso_ = 0;
    std::size_t en_uso_grandes_ = 0;  // of en_uso_, what reservar set aside
    std::deque<Espera> esperas_;
    bool entregando_ = false;  // a thread is handing values to those waiting
};

// The process's budget (kPresupuestoValoresCarga).
PresupuestoValores& presupuesto_carga();

}  // namespace quendra
