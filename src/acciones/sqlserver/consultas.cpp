#include "acciones/sqlserver/consultas.h"

#include <optional>

#include "acciones/sqlserver/cadena.h"
#include "acciones/sqlserver/sentencias.h"
#include "util/texto.h"

namespace quendra::sqlserver {

namespace {

// Connects, runs the statement and reads the first result set; failures worded for the page.
std::expected<FilasSql, std::string> consultar(const Conexion& conexion, const std::string& sql,
                                               const std::optional<std::string>& clave, const LimitesSql& limites) {
    const DatosCadenaConexion datos = leer_cadena_conexion(conexion.cadena);
    auto c = conectar_sql_server(conexion.cadena, limites);
    if (!c) return std::unexpected(c.error());
    auto filas = ejecutar_sentencia(*c->sesion, sql, clave);
    if (!filas) return std::unexpected(ocultar_datos_acceso(std::string(kFalloConsulta) + filas.error(), datos));
    return filas;
}

}  // namespace

std::string leer_fila(const std::vector<ValorSql>& fila, std::size_t posicion, bool quitar) {
    if (posicion >= fila.size() || !fila[posicion]) return {};
    return quitar ? recortar_espacios(*fila[posicion]) : *fila[posicion];
}

std::expected<MapaTextos, std::string> sqlserver_fila(const Conexion& conexion, const std::string& clave_val,
                                                      const std::vector<std::string>& cols,
                                                      const LimitesSql& limites) {
    auto sentencia = sentencia_fila(conexion.tabla, conexion.clave, cols, conexion.condicion);
    if (!sentencia) return std::unexpected(sentencia.error());
    if (sentencia->entradas.empty()) return MapaTextos{};
    auto filas = consultar(conexion, sentencia->sql, clave_val, limites);
    if (!filas) return std::unexpected(filas.error());
    MapaTextos r;
    if (filas->empty()) return r;
    const auto& primera = filas->front();
    for (std::size_t i = 0; i < sentencia->entradas.size(); ++i) {
        r.insert_or_assign(sentencia->entradas[i], leer_fila(primera, i, conexion.quitar));
    }
    return r;
}

std::expected<std::vector<FilaLista>, std::string> sqlserver_listar(const Conexion& conexion, const std::string& col,
                                                                    const LimitesSql& limites) {
    auto sql = sentencia_listar(conexion.tabla, conexion.clave, col, conexion.condicion);
    if (!sql) return std::unexpected(sql.error());
    auto filas = consultar(conexion, *sql, std::nullopt, limites);
    if (!filas) return std::unexpected(filas.error());
    std::vector<FilaLista> r;
    r.reserve(filas->size());
    for (const auto& f : *filas) {
        FilaLista e{leer_fila(f, 0, conexion.quitar), leer_fila(f, 1, conexion.quitar)};
        if (!e.t.empty()) r.push_back(std::move(e));
    }
    return r;
}

}  // namespace quendra::sqlserver
