#pragma once
// Connecting to the page's SQL Server: the checks of the connection string, the TCP step and the
// login step, each with its own limit, and the failure texts the page sees.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "acciones/sqlserver/cliente.h"
#include "acciones/sqlserver/red.h"

namespace quendra::sqlserver {

inline constexpr std::string_view kSinServidorOBase = "La cadena de conexion externa no tiene servidor o base de datos";
inline constexpr std::string_view kSinUsuario = "La conexion externa no tiene usuario de SQL Server";
inline constexpr std::string_view kVencidoConectar = "Tiempo de espera agotado al conectar con SQL Server";
inline constexpr std::string_view kFalloConectar = "No se pudo conectar con SQL Server: ";
inline constexpr std::string_view kVencidoSesion = "Tiempo de espera agotado al iniciar sesion en SQL Server";
inline constexpr std::string_view kFalloSesion = "No se pudo iniciar sesion en SQL Server: ";

// Each counted from the start of its own step. Tests shorten them; the product keeps 10 s.
struct LimitesSql {
    std::chrono::milliseconds conectar{10000};
    std::chrono::milliseconds sesion{10000};
};

// A logged-in connection; dropping it closes it.
struct ConexionSql {
    std::unique_ptr<Pasarela> pasarela;
    SesionPropia sesion;  // declared after the relay, so it closes first
};

std::expected<ConexionSql, std::string> conectar_sql_server(std::string_view cadena, const LimitesSql& limites = {});

}  // namespace quendra::sqlserver
