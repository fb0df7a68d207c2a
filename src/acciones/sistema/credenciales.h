#pragma once
// One user name and password per page host in the system's credential store. The entry is chosen
// here, never by the page: the fixed service "ZurazuvIrud" and the host of the calling page, so a
// page reaches only its own host's credential. Every failure answers null or false; nothing is
// logged and nothing is kept in memory or in our files.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/credenciales.h"
#include "registros/credencial.h"

namespace quendra {

inline constexpr std::string_view kServicioCredenciales = "ZurazuvIrud";

// The store's user name for the calling page, from its origin as the engine reports it: the host as
// the URL Standard gives it (lower case, IPv6 in brackets, non-ASCII names in their ASCII form),
// without scheme, port or path; none for an address without a host (about:blank).
std::optional<std::string> entrada_credencial(std::string_view origen);

// The store the operations use; the system's own by default.
struct AlmacenCredenciales {
    std::function<void(std::string, std::string, FinLecturaCredencial)> leer = leer_credencial_almacen;
    std::function<void(std::string, std::string, std::string, FinCambioCredencial)> guardar =
        guardar_credencial_almacen;
    std::function<void(std::string, std::string, FinCambioCredencial)> borrar = borrar_credencial_almacen;
};

// Each answers `fin` once, when the store's job has ended (on the main thread for the system's
// store), or at once when there is nothing to ask.
void leer_credencial(std::string_view origen, const AlmacenCredenciales& almacen,
                     std::function<void(std::optional<Credencial>)> fin);
void guardar_credencial(std::string_view origen, const std::string& usuario, const std::string& clave,
                        const AlmacenCredenciales& almacen, std::function<void(bool)> fin);
// True only when something was stored and is now gone.
void borrar_credencial(std::string_view origen, const AlmacenCredenciales& almacen, std::function<void(bool)> fin);

}  // namespace quendra
