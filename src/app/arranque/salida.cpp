#include "app/arranque/salida.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/arranque_log.h"

namespace quendra {

void terminar_sin_esperar(int codigo, const char* motivo) {
    escribir_log(std::string("salida: ") + motivo);
    std::fflush(nullptr);
    std::_Exit(codigo);
}

void PlazoSalida::armar(int codigo) {
    std::lock_guard lock(mutex_);
    if (vigia_.joinable()) return;
    fin_ = std::chrono::steady_clock::now() + limite_;
    vigia_ = std::thread([this, codigo, fin = fin_] {
        std::unique_lock lock(mutex_);
        if (desarmado_.wait_until(lock, fin, [this] { return fuera_; })) return;
        terminar_sin_esperar(codigo,
                             "trabajo sin terminar al agotarse el plazo de salida; el proceso termina sin esperarlo");
    });
}

std::chrono::steady_clock::duration PlazoSalida::resto() const {
    if (fin_ == std::chrono::steady_clock::time_point{}) return limite_;
    return std::max(fin_ - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
}

PlazoSalida::~PlazoSalida() {
    {
        std::lock_guard lock(mutex_);
        fuera_ = true;
    }
    desarmado_.notify_all();
    if (vigia_.joinable()) vigia_.join();
}

void salir_en_plazo(PlazoSalida& plazo, Runtime& runtime, const std::function<void()>& cerrar, int codigo) {
    plazo.armar(codigo);
    if (cerrar) cerrar();
    if (!runtime.detener_en(plazo.resto())) {
        terminar_sin_esperar(codigo, "trabajo sin terminar (ya se le pidio parar); el proceso termina sin esperarlo");
    }
}

}  // namespace quendra
