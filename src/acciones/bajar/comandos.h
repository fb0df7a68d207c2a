#pragma once
// The page's commands on the download queue. Each takes the queue it works on; the overloads in
// namespace quendra (comandos_tabla.h) give the process's queue to the command table.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "acciones/aplicacion.h"
#include "acciones/bajar/bajada.h"
#include "registros/fichero_bajada.h"
#include "registros/resultados.h"

namespace quendra::bajar {

using Nada = std::expected<void, std::string>;

// Only a folder the pointer was over in the last 1799 s (ultimo_destino) that still exists.
std::expected<std::string, std::string> bajada_crear(ColaBajadas& cola, Aplicacion& app, const std::string& destino,
                                                     const std::string& servidor, const std::string& token,
                                                     std::uint64_t bytes_total);
Nada bajada_anadir(ColaBajadas& cola, const std::string& id, const std::vector<FicheroBajada>& ficheros,
                   const std::vector<std::string>& carpetas);
Nada bajada_iniciar(ColaBajadas& cola, Aplicacion& app, const std::string& id, const std::string& politica);
Nada bajada_pausar(ColaBajadas& cola, const std::string& id);
Nada bajada_cancelar(ColaBajadas& cola, Aplicacion& app, const std::string& id);
Nada bajada_reanudar(ColaBajadas& cola, Aplicacion& app, const std::string& id, const std::optional<std::string>& token,
                     const std::optional<std::string>& servidor);
Nada bajada_descartar(ColaBajadas& cola, const std::string& id);
std::vector<ResumenBajada> bajada_estado(ColaBajadas& cola);
std::expected<ConflictosBajada, std::string> bajada_resumen(ColaBajadas& cola, const std::string& id);
std::expected<std::vector<std::string>, std::string> bajada_trazas(ColaBajadas& cola, const std::string& id);
Nada bajada_trazas_ok(ColaBajadas& cola, const std::string& id, const std::vector<std::string>& claves);
std::expected<std::uint64_t, std::string> espacio_libre(const std::string& destino);

}  // namespace quendra::bajar
