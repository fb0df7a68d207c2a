#pragma once
// Connecting to the page's SQL Server: the checks of the connection string, the TCP step and the
// login step, each with its own limit, and the failure texts the page sees. Closing the application
// ends every step at once.

#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "acciones/sqlserver/cadena.h"
#include "acciones/sqlserver/cliente.h"
#include "acciones/sqlserver/red.h"

namespace quendra::sqlserver {

inline constexpr std::string_view kSinServidorOBase = "La cadena de conexion externa no tiene servidor o base de datos";
inline constexpr std::string_view kSinUsuario = "La conexion externa no tiene usuario de SQL Server";
// A connection string far past any honest one (SQL Server's own names and passwords end at 128
// characters); also keeps the driver's connection string within the length its entry point takes.
inline constexpr std::size_t kMaxCadena = std::size_t{16} << 10;
inline constexpr std::string_view kCadenaLarga = "La cadena de conexion externa pasa de 16 KiB";
inline constexpr std::string_view kVencidoConectar = "Tiempo de espera agotado al conectar con SQL Server";
inline constexpr std::string_view kFalloConectar = "No se pudo conectar con SQL Server: ";
inline constexpr std::string_view kVencidoSesion = "Tiempo de espera agotado al iniciar sesion en SQL Server";
inline constexpr std::string_view kFalloSesion = "No se pudo iniciar sesion en SQL Server: ";
// After kFalloSesion: the relay could not tell the driver's connection from anyone else's.
inline constexpr std::string_view kConexionLocalSinComprobar =
    "no se pudo comprobar que la conexion local fuera de esta aplicacion";
// The answer of a lookup under way (or waiting) when the application closes.
inline constexpr std::string_view kConsultaCerrada = "La consulta se interrumpio al cerrar la aplicacion";

// Each counted from the start of its own step. Tests shorten them; the product keeps 10 s to connect
// and to log in, and kLimiteConsulta for the statement.
inline constexpr std::chrono::seconds kLimiteConsulta{120};
struct LimitesSql {
    std::chrono::milliseconds conectar{10000};
    std::chrono::milliseconds sesion{10000};
    std::chrono::milliseconds consulta{kLimiteConsulta};  // from the login's end to the last row read
};

// A logged-in connection; dropping it closes it. The relay already holds the statement's deadline.
struct ConexionSql {
    std::unique_ptr<Pasarela> pasarela;
    SesionPropia sesion;  // declared after the relay, so it closes first
    Reloj::time_point limite_consulta;
};

// The checks of the connection string, which need no network: where the server is, or the failure
// text. conectar_sql_server runs them first; a lookup runs them before it waits for its turn.
std::expected<DestinoServidor, std::string> comprobar_cadena(std::string_view cadena);

std::expected<ConexionSql, std::string> conectar_sql_server(std::string_view cadena, const LimitesSql& limites = {},
                                                            std::stop_token cierre = {});

}  // namespace quendra::sqlserver
