#pragma once
// The lookups as the page's commands run them: in turns, a few at once on the blocking pool, so that
// lookups to slow servers never take the pool that signing, the lock upkeep, the download queue's
// records, indexing and OCR share; the others wait in a bounded line without a thread. Closing the
// application ends those under way at once and answers every one.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "acciones/aplicacion.h"
#include "acciones/sqlserver/consultas.h"

namespace quendra::sqlserver {

inline constexpr std::size_t kConsultasALaVez = 4;
inline constexpr std::size_t kConsultasEnEspera = 16;
// What those waiting keep, all together (each keeps at most kMaxConsulta).
inline constexpr std::size_t kBytesConsultasEnEspera = std::size_t{8} << 20;

template <class R>
using AlResponder = std::function<void(std::expected<R, std::string>)>;

// Names and the connection string are checked before the call waits; `responder` gets the one
// answer, from the thread that ran the lookup (or at once: a refused name or connection string, no
// column asked for, a full line, closing).
void consultar_fila(Aplicacion& app, Conexion conexion, std::string clave_val, const std::vector<std::string>& cols,
                    AlResponder<MapaTextos> responder, const LimitesSql& limites = {});
void consultar_lista(Aplicacion& app, Conexion conexion, const std::string& col, AlResponder<JsonEscrito> responder,
                     const LimitesSql& limites = {});

// Lookups under way and waiting, in the whole process.
std::size_t consultas_en_curso();
std::size_t consultas_en_espera();

}  // namespace quendra::sqlserver
