#pragma once
// The document lock exchange: one POST to the document's address naming the action ("bloquear",
// "abierto", "liberar"), and its outcome as the callers switch on it. Nothing is logged or shown
// here; every failure is one of the outcomes.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "red/api.h"

namespace quendra {

// The server granted or accepted (2xx).
struct Bloqueado {
    bool operator==(const Bloqueado&) const = default;
};
// Another user holds the document (409); `por` is who, "otro usuario" when the answer does not say.
struct EnEdicion {
    std::string por;
    bool operator==(const EnEdicion&) const = default;
};
// Any other status; the message is lower-case, ready to sit inside a status text.
struct Rechazado {
    std::string mensaje;
    bool operator==(const Rechazado&) const = default;
};
// No answer: the time limit, or no connection at all.
struct SinRespuesta {
    std::string mensaje;
    // The limit ran out: the request may have reached the server, which may have acted on it.
    bool tarde = false;
    bool operator==(const SinRespuesta&) const = default;
};

using ResultadoBloqueo = std::variant<Bloqueado, EnEdicion, Rechazado, SinRespuesta>;

// Sends {"accion": accion} to the document's address with the user's token, on a client of its own,
// within `limite` (the exchange's own 10 s unless a test asks for less).
ResultadoBloqueo cambiar_estado_documento(const std::string& servidor, const std::string& token,
                                          const std::string& clave, const std::string& accion,
                                          std::chrono::milliseconds limite = red::kLimiteBloqueo);

// "renovar": the new token when the server answered 2xx with a non-empty one; none for any other
// outcome (no answer, another status, a body without a usable token).
std::optional<std::string> renovar_bloqueo(const std::string& servidor, const std::string& token,
                                           const std::string& clave,
                                           std::chrono::milliseconds limite = red::kLimiteBloqueo);

// "abierto" and "liberar" whose outcomes nobody looks at.
void avisar_abierto(const std::string& servidor, const std::string& token, const std::string& clave);
void liberar_en_servidor(const std::string& servidor, const std::string& token, const std::string& clave);

}  // namespace quendra
