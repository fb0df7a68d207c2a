#pragma once
// The folder the pointer was last over, as `destino_bajo_cursor` answered it, with the monotonic
// instant of that answer. A download may only be created for a folder the user has just pointed at, so
// `bajada_crear` accepts its destination only when it equals this text byte for byte and the answer is
// at most 1799 whole seconds old. Nothing clears it; a null answer leaves it as it was.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace quendra {

class UltimoDestino {
public:
    using Reloj = std::chrono::steady_clock;

    void recordar(std::string carpeta, Reloj::time_point cuando) {
        const std::lock_guard bloqueo(mutex_);
        valor_ = Valor{std::move(carpeta), cuando};
    }

    // Whether `destino` is the remembered folder and was answered at most 1799 whole seconds before `ahora`.
    bool admite(const std::string& destino, Reloj::time_point ahora) const { return eleccion(destino, ahora).has_value(); }

    // When `destino` was answered, if `admite` holds for it.
    std::optional<Reloj::time_point> eleccion(const std::string& destino, Reloj::time_point ahora) const {
        const std::lock_guard bloqueo(mutex_);
        if (!valor_ || valor_->carpeta != destino || !vigente(valor_->cuando, ahora)) return std::nullopt;
        return valor_->cuando;
    }

    // Whether a choice made at `cuando` still holds at `ahora` (1799 whole seconds at most).
    static bool vigente(Reloj::time_point cuando, Reloj::time_point ahora) {
        const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(ahora - cuando).count();
        return segundos >= 0 && segundos <= 1799;
    }

private:
    struct Valor {
        std::string carpeta;
        Reloj::time_point cuando;
    };
    mutable std::mutex mutex_;
    std::optional<Valor> valor_;
};

// The one process-wide value.
UltimoDestino& ultimo_destino();

}  // namespace quendra
