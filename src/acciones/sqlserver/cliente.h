#pragma once
// The SQL Server client behind the lookups: a login to an address that is already reachable, and one
// statement run through sp_executesql, its rows read one at a time. Here it is FreeTDS's ODBC driver; a Windows build can put the
// system's driver behind the same functions.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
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
    // As in OpcionesSentencia: a login ended on our side does not read the driver's text.
    std::function<bool()> terminada{};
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

// What the lookups read of a value: NVARCHAR(4000) allows 4000 UTF-16 units, and a value or a column
// declared longer is refused before it is kept (a driver holds a whole row, however long its values).
inline constexpr std::size_t kMaxUnidadesValor = 4000;
inline constexpr std::string_view kValorLargo = "un valor de la respuesta pasa de 4000 caracteres";
inline constexpr std::string_view kColumnasDeMas = "la respuesta trae mas columnas de las pedidas";
inline constexpr std::string_view kConexionTerminada = "conexion terminada";

// Gets each row's values (the ones of its first `columnas`; fewer when the result set has fewer) and
// answers whether to read the next row. It may take the values.
using LectorFilas = std::function<bool(std::vector<ValorSql>& fila)>;

struct OpcionesSentencia {
    std::optional<std::string> clave;   // the NVARCHAR parameter @P1, when given
    std::size_t columnas = 0;           // what the statement selects: a result set with more is refused
    std::chrono::seconds limite{0};     // the driver's own query timeout; 0: none
    // Called before each call of the driver that reads from the server, with what that call can need
    // at most: the bytes of one row besides what the driver already holds.
    std::function<void(std::size_t)> al_leer;
    // Whether the connection was ended on our side: the driver's text of the failure is then not
    // read (a server can make that cost much: the driver ranks every message it kept).
    std::function<bool()> terminada;
    // Called before the statement is let go, however it ends: drops the connection, so that the driver
    // neither reads the rest of the results nor waits for a cancel that a server may never answer.
    std::function<void()> soltar;
};

// Runs `sentencia` through sp_executesql and hands the rows of the first result set to `lector` as
// they arrive, until it answers false or the set ends. Neither text is scanned for escapes or
// markers by the driver. Fails with the driver's text (or kValorLargo, kColumnasDeMas).
std::expected<void, std::string> ejecutar_sentencia(SesionSql& sesion, std::string_view sentencia,
                                                    const OpcionesSentencia& opciones, const LectorFilas& lector);

}  // namespace quendra::sqlserver
