#pragma once
// The document server's request habits: addresses built from the configured base, keys placed in
// them as exactly one path segment, the user's token on every API request and the machine name
// on the requests that report it.

#include <chrono>
#include <string>
#include <string_view>

#include "red/peticion.h"

namespace quendra::red {

// The lock exchange's own limit on the whole request.
inline constexpr std::chrono::seconds kLimiteBloqueo{10};

// The base address without any of its trailing "/" characters.
std::string sin_barras_finales(std::string_view servidor);

// Percent-encodes a text so that it stays one path segment whatever it holds: every byte outside
// ALPHA, DIGIT, "-", ".", "_" and "~" becomes %XX, and the segments "." and ".." are written
// %2E and %2E%2E so that no one resolves them as dot segments. Also safe as a query value.
std::string codificar_segmento(std::string_view texto);

// The base without its trailing "/" followed by `ruta`, a fixed path of this program's own that
// starts with "/" (it is not encoded).
std::string url_servidor(std::string_view servidor, std::string_view ruta);

// "{base}/api/documentos/{clave}" with the key encoded as one segment.
std::string url_documento(std::string_view servidor, std::string_view clave);

// "Authorization: Bearer {token}"; the request then follows redirects only within its origin.
void poner_token(Peticion& peticion, std::string_view token);

// "X-Qeb-Equipo" with the machine name (sent even when the name is empty); the request then
// follows redirects only within its origin.
void poner_equipo(Peticion& peticion);

// A request to an address under the server's "/api/", carrying the user's token. Requests to
// other addresses (the update manifest and packages) are built without it.
Peticion peticion_api(std::string_view metodo, std::string url, std::string_view token);

}  // namespace quendra::red
