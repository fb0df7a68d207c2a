#pragma once
// The process's bound on what calls hold while they wait for their turn (the extractions' line, the
// reading calls' line): their decoded arguments, charged before anything of the call can wait and
// given back when its work ends or is dropped. A call that finds no room is not queued: it is
// answered at once with kOcupadoEnEspera (util/ocupado.h), so that any number of calls costs the
// process at most this much.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quendra {

// Bytes held by waiting calls in the whole process.
inline constexpr std::size_t kPresupuestoEspera = std::size_t{256} << 20;

// What one waiting call costs besides its arguments' own bytes: the call itself, its reply and the
// closures that carry it, so that a flood of tiny calls is bounded too.
inline constexpr std::size_t kCosteLlamadaEnEspera = std::size_t{16} << 10;

class PresupuestoEspera;

// Bytes taken from the budget; they go back when it is destroyed. Move-only.
class ReservaEspera final {
public:
    ReservaEspera() = default;  // holds nothing
    ~ReservaEspera() { devolver(); }
    ReservaEspera(ReservaEspera&& o) noexcept;
    ReservaEspera& operator=(ReservaEspera&& o) noexcept;
    ReservaEspera(const ReservaEspera&) = delete;
    ReservaEspera& operator=(const ReservaEspera&) = delete;

    std::size_t bytes() const { return bytes_; }
    void devolver();
    // Takes over what `otra` holds (of the same budget, or nothing), so that one holder gives both back.
    void unir(ReservaEspera&& otra);

private:
    friend class PresupuestoEspera;
    ReservaEspera(PresupuestoEspera* p, std::size_t n) : presupuesto_(p), bytes_(n) {}

    PresupuestoEspera* presupuesto_ = nullptr;
    std::size_t bytes_ = 0;
};

class PresupuestoEspera final {
public:
    explicit PresupuestoEspera(std::size_t total) : total_(total) {}
    PresupuestoEspera(const PresupuestoEspera&) = delete;
    PresupuestoEspera& operator=(const PresupuestoEspera&) = delete;

    // Takes `n` bytes when they fit beside what is held, or when nothing is held at all (one call,
    // however large, is never refused for want of room it alone would take); none otherwise, and
    // nothing is taken.
    std::optional<ReservaEspera> reservar(std::size_t n);
    // Takes `n` bytes whatever is held: for what exists already and must be counted (a list kept from
    // an earlier run), so that what comes after it finds the room it leaves.
    ReservaEspera tomar(std::size_t n);

    std::size_t total() const { return total_; }
    std::size_t en_uso() const;

private:
    friend class ReservaEspera;
    void devolver(std::size_t n);

    const std::size_t total_;
    std::size_t en_uso_ = 0;
    mutable std::mutex mutex_;
};

// The process's budget (kPresupuestoEspera).
PresupuestoEspera& presupuesto_espera();

// A call's charge, shared by the closures that carry its work (they are copied); it goes back with
// the last of them.
using CargoEspera = std::shared_ptr<ReservaEspera>;

// Charges a call that may wait with its arguments' `bytes` and kCosteLlamadaEnEspera, from the
// process's budget: its charge, or kOcupadoEnEspera when there is no room. Arguments larger than
// the whole budget are refused even alone: no call that waits for a turn needs them.
std::expected<CargoEspera, std::string> cargar_espera(std::size_t bytes);

}  // namespace quendra
