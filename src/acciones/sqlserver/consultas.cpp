/*
 * Builds and runs the page's two SQL Server lookups. preparar_fila and preparar_lista check the
 * names and the connection string, build the statement and refuse anything whose kept text passes
 * kMaxConsulta. ejecutar_fila and ejecutar_lista go through `consultar`, which connects and hands
 * each row to a callback whose return value says whether to keep reading. The row lookup maps each
 * requested entry to the first row's column at the same position. The list lookup writes a JSON
 * array as rows arrive, bounded by kLimiteRespuesta, and sqlserver_fila and sqlserver_listar chain
 * preparing and running.
 */
#include "acciones/sqlserver/consultas.h"

#include <optional>

#include "acciones/sqlserver/cadena.h"
#include "acciones/sqlserver/sentencias.h"
#include "util/texto.h"

namespace quendra::sqlserver {

namespace {

// Connects, runs the statement and hands its rows to `lector`; failures worded for the page. The
// connection goes as soon as the reading stops, whatever is left of the results.
std::expected<void, std::string> consultar(const std::string& cadena, const std::string& sql,
                                           const std::optional<std::string>& clave, std::size_t columnas,
                                           const LimitesSql& limites, const std::stop_token& cierre,
                                           const LectorFilas& lector) {
    // Checked before connecting, so a stop already asked for answers closing's error without
    // touching the network.
    if (cierre.stop_requested()) return std::unexpected(std::string(kConsultaCerrada));
    // Parsed before connecting so that a driver's failure text can have the access data stripped
    // from it at the end.
    const DatosCadenaConexion datos = leer_cadena_conexion(cadena);
    auto c = conectar_sql_server(cadena, limites, cierre);
    if (!c) return std::unexpected(c.error());
    Pasarela& pasarela = *c->pasarela;
    // The time left to the connection's query limit, rounded up to whole seconds (119.2 s left
    // gives 120 s); the three callbacks let the statement runner set a call's byte allowance on
    // the relay, ask whether the relay ended it, and cut it.
    const OpcionesSentencia opciones{clave, columnas,
                                     std::chrono::ceil<std::chrono::seconds>(c->limite_consulta - Reloj::now()),
                                     [&pasarela](std::size_t bytes) { pasarela.nueva_llamada(bytes); },
                                     [&pasarela] { return pasarela.terminada(); }, [&pasarela] { pasarela.cortar(); }};
    auto hecho = ejecutar_sentencia(*c->sesion, sql, opciones, lector);
    if (hecho) return {};
    // Causes are ranked: closing first, then the deadline (the relay ran out or the clock passed
    // the limit), and only otherwise the driver's own text, since a stop or a deadline also makes
    // the driver fail.
    if (cierre.stop_requested()) return std::unexpected(std::string(kConsultaCerrada));
    if (pasarela.vencida() || Reloj::now() >= c->limite_consulta) {
        return std::unexpected(std::string(kConsultaVencida));
    }
    return std::unexpected(ocultar_datos_acceso(std::string(kFalloConsulta) + hecho.error(), datos));
}

std::size_t bytes_de(const std::vector<std::string>& textos) {
    // An empty list counts 0.
    std::size_t n = 0;
    for (const auto& t : textos) n += t.size();
    return n;
}

}  // namespace

std::string leer_fila(const std::vector<ValorSql>& fila, std::size_t posicion, bool quitar) {
    // A position past the row's columns or a NULL value gives the empty text; `quitar` trims the
    // spaces of a present value only.
    if (posicion >= fila.size() || !fila[posicion]) return {};
    return quitar ? recortar_espacios(*fila[posicion]) : *fila[posicion];
}

std::size_t ConsultaFila::bytes() const {
    // Everything the lookup keeps while it waits, except the flag.
    return cadena.size() + sql.size() + bytes_de(entradas) + clave_val.size();
}

std::size_t ConsultaLista::bytes() const { return cadena.size() + sql.size(); }

std::expected<ConsultaFila, std::string> preparar_fila(Conexion conexion, std::string clave_val,
                                                       const std::vector<std::string>& cols) {
    auto sentencia = sentencia_fila(conexion.tabla, conexion.clave, cols, conexion.condicion);
    if (!sentencia) return std::unexpected(sentencia.error());
    // No column asked for answers {} whatever the connection string says.
    if (sentencia->entradas.empty()) return ConsultaFila{};
    // Only checked once there is something to run.
    if (auto destino = comprobar_cadena(conexion.cadena); !destino) return std::unexpected(destino.error());
    ConsultaFila c{std::move(conexion.cadena), std::move(sentencia->sql), std::move(sentencia->entradas),
                   std::move(clave_val), conexion.quitar};
    // Checked after building, so the statement's own words count toward the 1 MiB too.
    if (c.bytes() > kMaxConsulta) return std::unexpected(std::string(kConsultaLarga));
    return c;
}

std::expected<ConsultaLista, std::string> preparar_lista(Conexion conexion, const std::string& col) {
    auto sql = sentencia_listar(conexion.tabla, conexion.clave, col, conexion.condicion);
    if (!sql) return std::unexpected(sql.error());
    if (auto destino = comprobar_cadena(conexion.cadena); !destino) return std::unexpected(destino.error());
    ConsultaLista c{std::move(conexion.cadena), std::move(*sql), conexion.quitar};
    if (c.bytes() > kMaxConsulta) return std::unexpected(std::string(kConsultaLarga));
    return c;
}

std::expected<MapaTextos, std::string> ejecutar_fila(const ConsultaFila& consulta, const LimitesSql& limites,
                                                     std::stop_token cierre) {
    MapaTextos r;
    // Same shortcut as preparar_fila's empty ConsultaFila: no connection is made.
    if (consulta.entradas.empty()) return r;
    // The first row only (TOP 1 is the statement's word, not the server's): the rest is never read.
    auto hecho = consultar(consulta.cadena, consulta.sql, consulta.clave_val, consulta.entradas.size(), limites,
                           cierre, [&](std::vector<ValorSql>& fila) {
                               for (std::size_t i = 0; i < consulta.entradas.size(); ++i) {
                                   // With a duplicate entry, the later position's value wins; a
                                   // result with no rows leaves the map empty.
                                   r.insert_or_assign(consulta.entradas[i], leer_fila(fila, i, consulta.quitar));
                               }
                               // Returning false stops the reading after the first row.
                               return false;
                           });
    if (!hecho) return std::unexpected(hecho.error());
    return r;
}

std::expected<JsonEscrito, std::string> ejecutar_lista(const ConsultaLista& consulta, const LimitesSql& limites,
                                                       std::stop_token cierre) {
    // Each pair goes into the answer's text as it is read; the bound is on that text, as the page
    // gets it (escapes included), closing bracket counted.
    JsonEscrito r{"["};
    // Counts every row read, including those left out below, so the row cap is on rows read, not
    // written.
    std::size_t filas = 0;
    bool grande = false;
    std::string elemento;
    auto hecho = consultar(consulta.cadena, consulta.sql, std::nullopt, 2, limites, cierre,
                           [&](std::vector<ValorSql>& fila) {
                               ++filas;
                               FilaLista e{leer_fila(fila, 0, consulta.quitar), leer_fila(fila, 1, consulta.quitar)};
                               // A row whose `t` is empty is left out of the answer but still
                               // counted.
                               if (!e.t.empty()) {
                                   elemento.clear();
                                   // A size above 1 means an element already follows the '[', so
                                   // this one needs a comma.
                                   if (r.texto.size() > 1) elemento.push_back(',');
                                   escribir_json(elemento, e);
                                   const std::size_t despues = r.texto.size() + elemento.size();
                                   // The +1 is the closing ']': text that would reach the bound
                                   // exactly is refused, because the bracket would then pass it.
                                   if (despues + 1 > kLimiteRespuesta) {
                                       grande = true;
                                       return false;
                                   }
                                   // Past a few MiB the text takes the whole bound at once: its pages
                                   // are used only as they are written, and it is never copied again
                                   // (growing by doubling holds both buffers, up to twice the bound).
                                   if (despues > r.texto.capacity() && r.texto.capacity() >= (std::size_t{16} << 20)) {
                                       r.texto.reserve(kLimiteRespuesta);
                                   }
                                   r.texto += elemento;
                               }
                               // TOP is the statement's word: a server that sends more is not read.
                               return filas < kMaxFilasLista;
                           });
    // Checked before `hecho`: the size error wins whatever the reading returned after being
    // stopped.
    if (grande) return std::unexpected(std::string(kRespuestaGrande));
    if (!hecho) return std::unexpected(hecho.error());
    // Only a complete answer is closed; no rows gives "[]".
    r.texto.push_back(']');
    return r;
}

std::expected<MapaTextos, std::string> sqlserver_fila(const Conexion& conexion, const std::string& clave_val,
                                                      const std::vector<std::string>& cols,
                                                      const LimitesSql& limites, std::stop_token cierre) {
    auto consulta = preparar_fila(conexion, clave_val, cols);
    if (!consulta) return std::unexpected(consulta.error());
    return ejecutar_fila(*consulta, limites, std::move(cierre));
}

std::expected<JsonEscrito, std::string> sqlserver_listar(const Conexion& conexion, const std::string& col,
                                                         const LimitesSql& limites, std::stop_token cierre) {
    auto consulta = preparar_lista(conexion, col);
    if (!consulta) return std::unexpected(consulta.error());
    return ejecutar_lista(*consulta, limites, std::move(cierre));
}

}  // namespace quendra::sqlserver
