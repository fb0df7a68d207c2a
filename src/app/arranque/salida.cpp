#include "app/arranque/salida.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include "plataforma/procesos.h"
#include "util/arranque_log.h"

namespace quendra {

namespace {

constexpr std::chrono::seconds kEsperaVaciado{1};

}  // namespace

void terminar_sin_esperar(int codigo, const char* motivo) {
    // The programs the jobs left running wait for end with the process.
    terminar_programas_en_curso();
    // The log line and what the standard streams still buffer are written aside, for a moment at
    // most: the job this ends under may hold a stream, blocked on a full pipe, and flushing waits
    // for the stream.
    struct Vaciado {
        std::mutex mutex;
        std::condition_variable aviso;
        bool hecho = false;
    };
    auto v = std::make_shared<Vaciado>();
    try {
        std::thread([v, linea = std::string("salida: ") + motivo] {
            escribir_log(linea);
            std::fflush(nullptr);
            {
                std::lock_guard lock(v->mutex);
                v->hecho = true;
            }
            v->aviso.notify_all();
        }).detach();
        std::unique_lock lock(v->mutex);
        v->aviso.wait_for(lock, kEsperaVaciado, [&v] { return v->hecho; });
    } catch (const std::system_error&) {
        // No thread to spare: nothing is flushed.
    }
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
        const auto falta = kEsperaMotorWeb - plazo.transcurrido();
        if (falta > falta.zero()) std::this_thread::sleep_for(falta);
        terminar_sin_esperar(codigo, "trabajo sin terminar (ya se le pidio parar); el proceso termina sin esperarlo");
    }
}

}  // namespace quendra
