#pragma once
// The page's commands on the download queue. Each takes the queue it works on; the overloads in
// namespace quendra (comandos_tabla.h) give the process's queue to the command table.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/aplicacion.h"
#include "acciones/bajar/bajada.h"
#include "registros/fichero_bajada.h"
#include "registros/resultados.h"

namespace quendra::bajar {

using Nada = std::expected<void, std::string>;

// Downloads still listing at once; past it, bajada_crear is refused.
inline constexpr std::size_t kMaxBajadasListando = 16;
inline constexpr std::string_view kDemasiadasListando =
    "Hay demasiadas bajadas sin iniciar: inicie o descarte alguna antes de crear otra";
// Refusals when the process's bound (util/presupuesto_espera.h), which every download and its lists
// are charged to for their whole life, has no room left.
inline constexpr std::string_view kSinSitioBajadas =
    "No caben mas bajadas en memoria: descarte alguna de las que hay antes de crear otra";
inline constexpr std::string_view kSinSitioElementos =
    "No caben mas elementos en las bajadas: inicie la bajada con los que tiene o descarte alguna";

// Only a folder the pointer was over in the last 1799 s (ultimo_destino) that still exists. Downloads
// still listing whose destination's choice has lapsed are dropped first (by bajada_anadir and
// bajada_iniciar too), and at most kMaxBajadasListando may list at once.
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
