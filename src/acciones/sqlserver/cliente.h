#pragma once
// The SQL Server client behind the lookups: a login to an address that is already reachable, and one
// statement run through sp_executesql. Here it is FreeTDS's ODBC driver; a Windows build can put the
// system's driver behind the same functions.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra::sqlserver {

struct AjustesSesion {
    std::string direccion;  // numeric address
    std::uint16_t puerto = 0;
    std::string base_datos;
    std::string usuario;
    std::string contrasena;
    std::chrono::seconds limite{10};  // the driver's own login limit (per wait, not overall)
};

struct FalloSesion {
    bool vencido = false;  // the driver's login limit ran out
    std::string texto;     // the driver's text, without its own tags
};

struct SesionSql;
struct CerrarSesion {
    void operator()(SesionSql* s) const;
};
using SesionPropia = std::unique_ptr<SesionSql, CerrarSesion>;

// Encryption of the whole connection required; the server's certificate taken as it comes.
std::expected<SesionPropia, FalloSesion> iniciar_sesion(const AjustesSesion& ajustes);

using ValorSql = std::optional<std::string>;  // UTF-8 text, or NULL
using FilasSql = std::vector<std::vector<ValorSql>>;

// Runs `sentencia` through sp_executesql, with `clave` as the NVARCHAR parameter @P1 when given, and
// answers the first result set whole. Neither text is scanned for escapes or markers by the driver.
std::expected<FilasSql, std::string> ejecutar_sentencia(SesionSql& sesion, std::string_view sentencia,
                                                        const std::optional<std::string>& clave);

}  // namespace quendra::sqlserver
