#pragma once
// The page's two lookups in its own SQL Server database: one row by key, and the distinct key and
// text pairs of a table. Each reads only the rows it answers (the first one; at most the statement's
// row cap) and then drops the connection, and its answer has one byte bound. Both block on the
// network: run them on the blocking pool (ordenes.h does, in turns).

#include <cstddef>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/sqlserver/conexion.h"
#include "registros/argumentos.h"
#include "registros/escritor.h"
#include "registros/lector.h"
#include "registros/resultados.h"

namespace quendra::sqlserver {

inline constexpr std::string_view kFalloConsulta = "Error en la consulta externa: ";
inline constexpr std::string_view kConsultaVencida = "La consulta no termino en 120 s";
static_assert(kLimiteConsulta == std::chrono::seconds(120), "kConsultaVencida names the limit");

// The answer as the page gets it (JSON text), at most this long.
inline constexpr std::size_t kLimiteRespuesta = std::size_t{256} << 20;
inline constexpr std::string_view kRespuestaGrande = "La respuesta de la consulta pasa de 256 MiB";

// What a lookup keeps of what the page sent (the connection string, the statement with its condition,
// the entries of `cols` as sent, the key's value), at most: it is held for the whole lookup and
// copied several times on its way to the server, so a page cannot size that.
inline constexpr std::size_t kMaxConsulta = std::size_t{1} << 20;
inline constexpr std::string_view kConsultaLarga = "La consulta externa pasa de 1 MiB";

// The column's text; NULL, or a column the row does not have, gives the empty text.
std::string leer_fila(const std::vector<ValorSql>& fila, std::size_t posicion, bool quitar);

// A lookup whose names and connection string are checked and whose statement is built: all that
// running it needs, and no more (what a lookup keeps while it waits for its turn).
struct ConsultaFila {
    std::string cadena;
    std::string sql;                    // empty when no column was asked for: the answer is {}
    std::vector<std::string> entradas;  // the kept entries of `cols`, as sent, by position
    std::string clave_val;
    bool quitar = false;
    std::size_t bytes() const;
};
struct ConsultaLista {
    std::string cadena;
    std::string sql;
    bool quitar = false;
    std::size_t bytes() const;
};

std::expected<ConsultaFila, std::string> preparar_fila(Conexion conexion, std::string clave_val,
                                                       const std::vector<std::string>& cols);
std::expected<ConsultaLista, std::string> preparar_lista(Conexion conexion, const std::string& col);

// Connect, run, answer; `cierre` ends them at once (kConsultaCerrada).
std::expected<MapaTextos, std::string> ejecutar_fila(const ConsultaFila& consulta, const LimitesSql& limites = {},
                                                     std::stop_token cierre = {});
// The JSON array of FilaLista, written as the rows arrive.
std::expected<JsonEscrito, std::string> ejecutar_lista(const ConsultaLista& consulta, const LimitesSql& limites = {},
                                                       std::stop_token cierre = {});

// Prepared and run at once.
std::expected<MapaTextos, std::string> sqlserver_fila(const Conexion& conexion, const std::string& clave_val,
                                                      const std::vector<std::string>& cols,
                                                      const LimitesSql& limites = {}, std::stop_token cierre = {});
std::expected<JsonEscrito, std::string> sqlserver_listar(const Conexion& conexion, const std::string& col,
                                                         const LimitesSql& limites = {}, std::stop_token cierre = {});

}  // namespace quendra::sqlserver
