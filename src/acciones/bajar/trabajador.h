#pragma once
// One of the four workers of a download run, on a thread of the queue's own: takes file indexes in
// list order from the shared counter and fetches each pending file into its partial file, resuming
// a recorded one with a ranged request that the server must answer for the same document (If-Range
// when there is a validator, the 206's start and total always), retrying network and server
// failures (4 tries, pauses of 2, 4 and 6 s), applying the name policy and renaming into place. Its
// folders are made and entered, and its files opened and renamed, without following links.

#include <cstdint>

#include "acciones/aplicacion.h"
#include "acciones/bajar/bajada.h"

namespace quendra::bajar {

// Runs until the files run out, a pause or cancel is seen, the token is refused or the disk fills;
// then counts itself out (the last one ends the run).
void trabajador_bajada(ColaBajadas& cola, Aplicacion& app, ManejadorBajada h, std::uint64_t ejecucion);

}  // namespace quendra::bajar
