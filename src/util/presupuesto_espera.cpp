/*
 * Counts the bytes that waiting calls hold against one process-wide total. PresupuestoEspera keeps
 * the count under its mutex, and each ReservaEspera carries its budget and byte count and returns
 * them when destroyed, assigned over or told to. Moves pass both fields on and leave the source
 * empty, so each charge is given back once.
 */
#include "util/presupuesto_espera.h"

#include <algorithm>
#include <utility>

#include "util/ocupado.h"

namespace quendra {

ReservaEspera::ReservaEspera(ReservaEspera&& o) noexcept
    : presupuesto_(std::exchange(o.presupuesto_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}

ReservaEspera& ReservaEspera::operator=(ReservaEspera&& o) noexcept {
    if (this != &o) {
        // Gives back what this one held before taking over the other's bytes; skipping it would
        // leave them counted until the process ends.
        devolver();
        presupuesto_ = std::exchange(o.presupuesto_, nullptr);
        bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
}

void ReservaEspera::devolver() {
    PresupuestoEspera* p = std::exchange(presupuesto_, nullptr);
    const std::size_t n = std::exchange(bytes_, 0);
    if (p != nullptr) p->devolver(n);
}

void ReservaEspera::unir(ReservaEspera&& otra) {
    if (otra.presupuesto_ == nullptr) return;
    if (presupuesto_ == nullptr) presupuesto_ = otra.presupuesto_;
    if (presupuesto_ != otra.presupuesto_) return;  // another budget's: it gives its own back
    bytes_ += std::exchange(otra.bytes_, 0);
    otra.presupuesto_ = nullptr;
}

ReservaEspera PresupuestoEspera::tomar(std::size_t n) {
    std::lock_guard lock(mutex_);
    en_uso_ += n;
    return ReservaEspera(this, n);
}

std::optional<ReservaEspera> PresupuestoEspera::reservar(std::size_t n) {
    std::lock_guard lock(mutex_);
    // Overflow-free form of en_uso_ + n > total_. With total 100 and 60 in use, n = 50 is refused,
    // since 60 > 50; with nothing in use even n = 200 is taken.
    if (en_uso_ > 0 && (n > total_ || en_uso_ > total_ - n)) return std::nullopt;
    en_uso_ += n;
    return ReservaEspera(this, n);
}

std::size_t PresupuestoEspera::en_uso() const {
    std::lock_guard lock(mutex_);
    return en_uso_;
}

void PresupuestoEspera::devolver(std::size_t n) {
    std::lock_guard lock(mutex_);
    en_uso_ -= std::min(n, en_uso_);
}

PresupuestoEspera& presupuesto_espera() {
    // Never destroyed: a call may give its bytes back while the process ends.
    static auto* presupuesto = new PresupuestoEspera(kPresupuestoEspera);
    return *presupuesto;
}

std::expected<CargoEspera, std::string> cargar_espera(std::size_t bytes) {
    auto& presupuesto = presupuesto_espera();
    const std::size_t total = bytes + kCosteLlamadaEnEspera;
    // The whole-budget check comes first because reservar would take an oversize charge whenever
    // nothing is in use.
    auto reserva = total <= presupuesto.total() ? presupuesto.reservar(total) : std::nullopt;
    if (!reserva) return std::unexpected(std::string(kOcupadoEnEspera));
    return std::make_shared<ReservaEspera>(std::move(*reserva));
}

}  // namespace quendra
