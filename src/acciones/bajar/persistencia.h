#pragma once
// The two files that keep a download across restarts, in "bajadas" of the application folder:
// "<id>.lista.json" (what it is, written once when it starts) and "<id>.estado.json" (how far it
// got). Both are written to a temporary name, flushed and renamed, so a crash leaves the old file or
// the new one, never half of one. The state file carries two keys beyond the stored record, which
// older readers skip: "parciales", the partial files and the answers they came from, and
// "carpetas_creadas", the top folders of the destination that the download made, each with its
// identity (an earlier version wrote their names alone). A file is recorded saved only once it is
// on the disk (until then it stays pending there, with its partial file's record).

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "acciones/aplicacion.h"
#include "acciones/bajar/bajada.h"
#include "plataforma/restos.h"

namespace quendra::bajar {

// Resolved (and created) the first time in a run, then remembered; none without an application folder.
std::optional<std::filesystem::path> carpeta_bajadas(ColaBajadas& cola, Aplicacion& app);

void guardar_lista_bajada(ColaBajadas& cola, const ManejadorBajada& h);
// Unforced saves less than 3 whole seconds after the previous one write nothing. False when the write,
// or the wait for the disk, failed.
bool guardar_estado_bajada(ColaBajadas& cola, const ManejadorBajada& h, bool forzar);
// Writes the state now, whatever the last save's time: a record a process kill must not lose (power
// loss may, unless `esperar_disco`; it then leaves the previous state whole). Does not move the 3 s
// window. False when the write, or with `esperar_disco` the wait for the disk, failed.
bool anotar_estado_bajada(ColaBajadas& cola, const ManejadorBajada& h, bool esperar_disco = false);
// Whether a state file on the disk may still hold a record of that file's partial file.
bool parcial_quizas_anotado(const ManejadorBajada& h, std::uint64_t indice);
// Deletes both files, and waits for the disk; afterwards no save of this download writes them
// again. False when the wait failed (the files may come back after a power cut).
bool borrar_ficheros_bajada(ColaBajadas& cola, const ManejadorBajada& h);

// Setup's reload: unfinished downloads come back "interrumpida" (without token), finished ones
// only while a saved file is untraced and for at most 14 days after their creation; the others
// are deleted. A download whose state file is there but does not read is neither loaded nor deleted
// (only a missing one means nothing was done yet). In the destination of each one read, what
// packings of ended processes left goes, and so do the recorded partial files of those deleted.
void cargar_pendientes(ColaBajadas& cola, Aplicacion& app);

// The writer of a download file's temporary name (temporal_junto's "<id>.lista.json.tmp-<stamp>", or,
// as earlier versions wrote it, "...json.tmp-<pid>"), which the reload sweeps once it has ended; none
// for any other name.
std::optional<DuenoNombre> escritor_temporal(std::string_view nombre);

// The extra keys of the state file, read from the whole text (empty when absent or unreadable).
std::map<std::uint64_t, ParcialRegistrado> leer_parciales(std::string_view texto_estado);
// Each folder's name with its identity (empty for a name an earlier version recorded).
std::map<std::string, std::string> leer_carpetas_creadas(std::string_view texto_estado);

}  // namespace quendra::bajar
