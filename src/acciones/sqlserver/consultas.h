#pragma once
// The page's two lookups in its own SQL Server database: one row by key, and the distinct key and
// text pairs of a table. Both block on the network: run them on the blocking pool.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/sqlserver/conexion.h"
#include "registros/argumentos.h"
#include "registros/lector.h"
#include "registros/resultados.h"

namespace quendra::sqlserver {

inline constexpr std::string_view kFalloConsulta = "Error en la consulta externa: ";

// The column's text; NULL, or a column the row does not have, gives the empty text.
std::string leer_fila(const std::vector<ValorSql>& fila, std::size_t posicion, bool quitar);

std::expected<MapaTextos, std::string> sqlserver_fila(const Conexion& conexion, const std::string& clave_val,
                                                      const std::vector<std::string>& cols,
                                                      const LimitesSql& limites = {});

std::expected<std::vector<FilaLista>, std::string> sqlserver_listar(const Conexion& conexion, const std::string& col,
                                                                    const LimitesSql& limites = {});

}  // namespace quendra::sqlserver
