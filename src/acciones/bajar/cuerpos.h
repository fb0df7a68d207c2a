/*
 * Declares the queue-free signatures that the command table binds. Apart from the two lifecycle
 * steps, every one returns std::expected, whose error side carries a message for the person. Even
 * the queries have this shape, including ones that cannot fail underneath, so the table can treat
 * every command alike.
 */
#pragma once
// The download queue's command bodies as the command table calls them, on the process's queue, and
// the two steps start-up and closing take on it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "acciones/aplicacion.h"
#include "registros/eventos.h"
#include "registros/fichero_bajada.h"
#include "registros/resultados.h"

namespace quendra {

std::expected<std::string, std::string> bajada_crear(Aplicacion& app, const std::string& destino,
                                                     const std::string& servidor, const std::string& token,
                                                     std::uint64_t bytes_total);
std::expected<void, std::string> bajada_anadir(const std::string& id, const std::vector<FicheroBajada>& ficheros,
                                               const std::vector<std::string>& carpetas);
std::expected<void, std::string> bajada_iniciar(Aplicacion& app, const std::string& id, const std::string& politica);
std::expected<void, std::string> bajada_pausar(const std::string& id);
std::expected<void, std::string> bajada_cancelar(Aplicacion& app, const std::string& id);
std::expected<void, std::string> bajada_reanudar(Aplicacion& app, const std::string& id,
                                                 const std::optional<std::string>& token,
                                                 const std::optional<std::string>& servidor);
std::expected<void, std::string> bajada_descartar(const std::string& id);
// This has the expected shape only for uniformity with the other commands; no error is ever
// produced.
std::expected<std::vector<ResumenBajada>, std::string> bajada_estado();
std::expected<ConflictosBajada, std::string> bajada_resumen(const std::string& id);
std::expected<std::vector<std::string>, std::string> bajada_trazas(const std::string& id);
std::expected<void, std::string> bajada_trazas_ok(const std::string& id, const std::vector<std::string>& claves);
// bajada_comprimir and bajada_zip_limpiar work as a pair on the same download id and temporal
// folder name.
std::expected<std::string, std::string> bajada_comprimir(Aplicacion& app, const std::string& id,
                                                         const std::string& temporal, const std::string& nombre);
std::expected<void, std::string> bajada_zip_limpiar(const std::string& id, const std::string& temporal);
// This takes no download id and reads no queue state; it depends only on the destination path.
std::expected<std::uint64_t, std::string> espacio_libre(const std::string& destino);

// "setup: cargar_pendientes".
void cargar_bajadas_pendientes(Aplicacion& app);
// Closing: every worker and retry pause ends.
void cerrar_bajadas();

}  // namespace quendra
