#pragma once
// Saved files reach the disk before the state file records them saved. Placing a file does not wait
// for the disk; the files placed since the last pass are flushed together, each file's data and then
// every folder on its way from the destination (deepest first, each once), right before a state
// save. Many small files thus cost one pass per save instead of one wait each.

#include "acciones/bajar/bajada.h"

namespace quendra::bajar {

// One pass over the download's placed files; a marked file's mark then vouches for its size. A file
// whose data cannot be flushed fails with "No se pudo escribir: " and the system's text (a write
// the disk refused shows here when the transfer ended before its write-back), one whose folder
// cannot, with "No se pudo guardar el fichero: "; one that is gone meanwhile (moved or deleted by the
// person, or by another program) with "El fichero guardado ya no esta en su sitio": it is not saved.
void asentar_colocados(const ManejadorBajada& h);

}  // namespace quendra::bajar
