#include "comandos/respuesta_unica.h"

#include <utility>

namespace quendra {

std::string texto_sin_respuesta(std::string_view nombre) {
    return "la orden " + std::string(nombre) + " termino sin respuesta";
}

std::string texto_error_interno(std::string_view nombre) {
    return "error interno en la orden " + std::string(nombre);
}

RespuestaUnica::RespuestaUnica(std::string_view nombre, ResolutorComando resolutor)
    : nombre_(nombre), resolutor_(std::move(resolutor)) {}

RespuestaUnica::~RespuestaUnica() { responder(RespuestaError{texto_sin_respuesta(nombre_)}); }

void RespuestaUnica::responder(RespuestaComando respuesta) noexcept {
    if (respondida_.exchange(true)) {
        return;
    }
    if (!resolutor_) {
        return;
    }
    try {
        resolutor_(std::move(respuesta));
    } catch (...) {
        // The shell's resolver must not throw; if it does, the reply is lost, not the thread.
    }
}

}  // namespace quendra
