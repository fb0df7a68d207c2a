#pragma once
// Saved files reach the disk before the state file records them saved. Placing a file does not wait
// for the disk; the files placed since the last pass are flushed together, each file's data and then
// every folder on its way from the destination (deepest first, each once), right before a state
// save. Many small files thus cost one pass per save instead of one wait each.

#include "acciones/bajar/bajada.h"

namespace quendra::bajar {

// One pass over the download's placed files. A file that cannot be flushed fails with "No se pudo
// guardar el fichero: " and the system's text; one that is gone meanwhile (moved by the person, its
// folder packed) has nothing left to flush.
void asentar_colocados(const ManejadorBajada& h);

}  // namespace quendra::bajar
