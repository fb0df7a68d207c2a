/*
 * Runs each download command the command table makes on the process's queue. Every function passes
 * the queue from cola_bajadas() to its namesake in quendra::bajar, along with the same arguments,
 * and returns that result unchanged. The only changes are to a few result types. Loading pending
 * downloads at start-up and closing go through that same queue.
 */
#include "acciones/bajar/cuerpos.h"

#include "acciones/bajar/comandos.h"
#include "acciones/bajar/persistencia.h"
#include "acciones/bajar/zip.h"

namespace quendra {

using bajar::cola_bajadas;

std::expected<std::string, std::string> bajada_crear(Aplicacion& app, const std::string& destino,
                                                     const std::string& servidor, const std::string& token,
                                                     std::uint64_t bytes_total) {
    // cola_bajadas() is called again on each command rather than held, so every command reaches
    // the same process-wide queue.
    return bajar::bajada_crear(cola_bajadas(), app, destino, servidor, token, bytes_total);
}
std::expected<void, std::string> bajada_anadir(const std::string& id, const std::vector<FicheroBajada>& ficheros,
                                               const std::vector<std::string>& carpetas) {
    return bajar::bajada_anadir(cola_bajadas(), id, ficheros, carpetas);
}
std::expected<void, std::string> bajada_iniciar(Aplicacion& app, const std::string& id, const std::string& politica) {
    return bajar::bajada_iniciar(cola_bajadas(), app, id, politica);
}
std::expected<void, std::string> bajada_pausar(const std::string& id) { return bajar::bajada_pausar(cola_bajadas(), id); }
std::expected<void, std::string> bajada_cancelar(Aplicacion& app, const std::string& id) {
    return bajar::bajada_cancelar(cola_bajadas(), app, id);
}
std::expected<void, std::string> bajada_reanudar(Aplicacion& app, const std::string& id,
                                                 const std::optional<std::string>& token,
                                                 const std::optional<std::string>& servidor) {
    return bajar::bajada_reanudar(cola_bajadas(), app, id, token, servidor);
}
std::expected<void, std::string> bajada_descartar(const std::string& id) {
    return bajar::bajada_descartar(cola_bajadas(), id);
}
// The queue-level bajada_estado returns a plain vector and cannot fail. Here it is wrapped as a
// success value, so the error side is never set.
std::expected<std::vector<ResumenBajada>, std::string> bajada_estado() { return bajar::bajada_estado(cola_bajadas()); }
std::expected<ConflictosBajada, std::string> bajada_resumen(const std::string& id) {
    return bajar::bajada_resumen(cola_bajadas(), id);
}
std::expected<std::vector<std::string>, std::string> bajada_trazas(const std::string& id) {
    return bajar::bajada_trazas(cola_bajadas(), id);
}
std::expected<void, std::string> bajada_trazas_ok(const std::string& id, const std::vector<std::string>& claves) {
    return bajar::bajada_trazas_ok(cola_bajadas(), id, claves);
}
// The packing step takes the temporal folder and the archive name exactly as the caller gives
// them. The matching bajada_zip_limpiar needs the same id and temporal to clean up after it.
std::expected<std::string, std::string> bajada_comprimir(Aplicacion& app, const std::string& id,
                                                         const std::string& temporal, const std::string& nombre) {
    return bajar::bajada_comprimir(cola_bajadas(), app, id, temporal, nombre);
}
std::expected<void, std::string> bajada_zip_limpiar(const std::string& id, const std::string& temporal) {
    return bajar::bajada_zip_limpiar(cola_bajadas(), id, temporal);
}
// This is the one command that does not touch the queue: it only asks how much space is free at
// the destination.
std::expected<std::uint64_t, std::string> espacio_libre(const std::string& destino) {
    return bajar::espacio_libre(destino);
}

// Both lifecycle steps run on the same queue that the commands use, so pending downloads loaded
// here are the ones later commands find by id.
void cargar_bajadas_pendientes(Aplicacion& app) { bajar::cargar_pendientes(cola_bajadas(), app); }
void cerrar_bajadas() { bajar::cerrar_cola(cola_bajadas()); }

}  // namespace quendra
