#include "comandos/presupuesto_valores.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quendra {

ReservaValores::ReservaValores(ReservaValores&& o) noexcept
    : presupuesto_(std::exchange(o.presupuesto_, nullptr)),
      tomados_(std::exchange(o.tomados_, 0)),
      usados_(std::exchange(o.usados_, 0)),
      grande_(o.grande_) {}

ReservaValores& ReservaValores::operator=(ReservaValores&& o) noexcept {
    if (this != &o) {
        devolver();
        presupuesto_ = std::exchange(o.presupuesto_, nullptr);
        tomados_ = std::exchange(o.tomados_, 0);
        usados_ = std::exchange(o.usados_, 0);
        grande_ = o.grande_;
    }
    return *this;
}

void ReservaValores::usar(std::size_t n) {
    usados_ += n;
    if (usados_ <= tomados_) return;
    if (presupuesto_ != nullptr) presupuesto_->anadir(usados_ - tomados_, grande_);
    tomados_ = usados_;
}

void ReservaValores::ajustar() {
    if (tomados_ <= usados_) return;
    if (presupuesto_ != nullptr) presupuesto_->devolver(tomados_ - usados_, grande_);
    tomados_ = usados_;
}

void ReservaValores::devolver() {
    PresupuestoValores* p = std::exchange(presupuesto_, nullptr);
    const std::size_t n = std::exchange(tomados_, 0);
    usados_ = 0;
    if (p != nullptr && n > 0) p->devolver(n, grande_);
}

std::size_t PresupuestoValores::en_uso() const {
    std::lock_guard lock(mutex_);
    return en_uso_;
}

std::size_t PresupuestoValores::en_espera() const {
    std::lock_guard lock(mutex_);
    return esperas_.size();
}

ReservaValores PresupuestoValores::tomar(std::size_t n) {
    anadir(n, false);
    return ReservaValores(this, n, false);
}

void PresupuestoValores::anadir(std::size_t n, bool grande) {
    std::lock_guard lock(mutex_);
    en_uso_ += n;
    if (grande) en_uso_grandes_ += n;
}

void PresupuestoValores::reservar(std::size_t n, Seguir seguir) { reservar(n, std::move(seguir), {}); }

bool PresupuestoValores::reservar(std::size_t n, Seguir seguir, const std::function<bool()>& al_esperar) {
    n = std::min(n, total_);
    {
        std::lock_guard lock(mutex_);
        // First come, first served: a call never overtakes one that waits, so none waits for ever.
        if (!esperas_.empty() || en_uso_grandes_ + n > total_) {
            if (al_esperar && !al_esperar()) return false;
            esperas_.push_back(Espera{n, std::move(seguir)});
            return true;
        }
        en_uso_ += n;
        en_uso_grandes_ += n;
    }
    seguir(ReservaValores(this, n, true), false);
    return true;
}

void PresupuestoValores::devolver(std::size_t n, bool grande) {
    std::unique_lock lock(mutex_);
    en_uso_ -= std::min(n, en_uso_);
    if (!grande) return;  // small payloads never hold back those that wait
    en_uso_grandes_ -= std::min(n, en_uso_grandes_);
    // One thread at a time hands values on; values given back meanwhile (by what it hands them to, on
    // this same thread, too) are picked up by its next round rather than by a nested one.
    if (entregando_) return;
    entregando_ = true;
    for (;;) {
        std::vector<Espera> listas;
        while (!esperas_.empty() && en_uso_grandes_ + esperas_.front().n <= total_) {
            en_uso_ += esperas_.front().n;
            en_uso_grandes_ += esperas_.front().n;
            listas.push_back(std::move(esperas_.front()));
            esperas_.pop_front();
        }
        if (listas.empty()) {
            entregando_ = false;
            return;
        }
        lock.unlock();
        for (Espera& e : listas) {
            try {
                e.seguir(ReservaValores(this, e.n, true), true);
            } catch (...) {
                // Its values came back with the reservation it dropped.
            }
        }
        listas.clear();
        lock.lock();
    }
}

PresupuestoValores& presupuesto_carga() {
    // Never destroyed: calls may still hold values while the process ends.
    static auto* presupuesto = new PresupuestoValores(kPresupuestoValoresCarga);
    return *presupuesto;
}

}  // namespace quendra
