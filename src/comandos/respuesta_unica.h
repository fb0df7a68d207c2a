#pragma once
// The one reply of a call. Whatever happens to the call (a refused argument, a body that fails or
// throws, a task dropped by a stopping runtime), the page's promise is settled exactly once.

#include <atomic>
#include <string>
#include <string_view>

#include "comandos/llamada.h"

namespace quendra {

class RespuestaUnica final {
public:
    RespuestaUnica(std::string_view nombre, ResolutorComando resolutor);
    // A call that never got its reply is answered here with texto_sin_respuesta.
    ~RespuestaUnica();
    RespuestaUnica(const RespuestaUnica&) = delete;
    RespuestaUnica& operator=(const RespuestaUnica&) = delete;

    // Sends the reply unless one was sent already (later ones are dropped). Thread-safe.
    void responder(RespuestaComando respuesta) noexcept;

private:
    std::string nombre_;
    ResolutorComando resolutor_;
    std::atomic<bool> respondida_{false};
};

// "la orden <nombre> termino sin respuesta": the failure of a call whose task ended before replying.
std::string texto_sin_respuesta(std::string_view nombre);

// "error interno en la orden <nombre>": the failure of a body that threw. What it threw is not shown
// (it may hold what the page sent).
std::string texto_error_interno(std::string_view nombre);

}  // namespace quendra
