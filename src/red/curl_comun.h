#pragma once
// libcurl pieces shared by the files of this library; not part of its interface.

#include <curl/curl.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "red/peticion.h"

namespace quendra::red {

// curl_global_init, once per process; false when it failed.
bool iniciar_curl();

FalloRed fallo(TipoFallo tipo, std::string texto, int estado = 0);

// "60 s", or "300 ms" for a span that is not whole seconds.
std::string texto_duracion(std::chrono::milliseconds d);

// The scheme of a well-formed absolute http/https address with a host (https only when the request
// says so); an Invalida failure otherwise.
std::expected<std::string, FalloRed> comprobar_url(const Peticion& p);

// "host" or "host:port" of an address, for messages.
std::string anfitrion_de(const std::string& url);

// The origin of an absolute address as "scheme://host:port", lower-case and with the scheme's
// default port written out, so that two spellings of one origin compare equal; none when the
// address cannot be read.
std::optional<std::string> origen_de(const std::string& url);

// `destino` (a Location value, possibly relative) resolved against `base` as curl resolves it
// when it follows a redirect; none when it cannot be.
std::optional<std::string> resolver_url(const std::string& base, const std::string& destino);

struct DatosFalloCurl {
    int estado = 0;            // status of the answer whose body broke; 0 when none arrived
    std::string url{};         // the address being fetched when it failed
    long errno_sistema = 0;
    std::chrono::milliseconds limite_conexion{0};
    const char* detalle = nullptr;  // curl's error buffer
};

// A failed transfer as a kind and a Spanish description.
FalloRed traducir_curl(CURLcode codigo, const DatosFalloCurl& datos);

}  // namespace quendra::red
