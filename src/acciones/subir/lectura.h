#pragma once
// Reading a file of a folder upload for its content request: only a whole copy of one settled
// version of it goes up, never a read that another program's writing tore.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "acciones/abrir/lectura_escritores.h"
#include "acciones/subir/recorrido.h"
#include "plataforma/identidad.h"

namespace quendra {

// Why a file's content was not read.
enum class FalloLectura {
    no_leido,          // no regular file found again at its name below the chosen folder
    demasiado_grande,  // grown past the upload's limit since the walk
    cambiante,         // no two reads of it agreed, however often it was read
    cierre,            // the application closed first
};

// Called during each read, once its first block is in (for tests).
using DuranteLectura = std::function<void(const std::filesystem::path& relativa)>;

// Whole reads of one file at most, before it is given up as changing.
inline constexpr int kLecturasSubida = 8;

// Does that for the file element `e` below the chosen folder open as `raiz`, well before it is read:
// done for every file of an upload at its start, the wait that a read may need after it (below)
// has mostly passed by the time each file is read. None where it tells nothing.
std::optional<LimpiezaFichero> limpiar_para_leer(int raiz, const ElementoSubida& e);

// The whole content of the file element `e` below the chosen folder open as `raiz`, of at most the
// upload's limit. It is opened from the folder's descriptor one name at a time: a link put in the
// place of the file or of any folder on its way is not followed, a FIFO does not block, and a file
// grown past the limit since the walk is not read into memory. Whatever regular file stands at its
// name is read, as it now is: an editor that saves by renaming a new file over the old one leaves the
// person's last save there.
//
// A read counts only when the file's version (which file, its size and last-write time) is the same
// before and after it, and the name still leads to that file. Its content is taken when two such
// reads in a row agree (the same version and the same SHA-256) and the second began once that version
// was settled: more than the file system's timestamp tick after its last write, so that no later write
// can carry the same time. A version not settled yet is waited for, and read again after it.
//
// Writes through a shared memory mapping leave the time alone until the pages they dirty go to the
// disk; each read sends them first, so that later ones show. When some program has the file open for
// writing (or it cannot be told), such a writer may also have paused half way through a write just
// before: the content is then taken only from reads that began a tick after the pages were sent (at
// `limpieza`, or at an earlier read) and that, since then, saw the same version and the same content.
// A program that merely keeps the file open waits that tick once; one that goes on writing within it
// is seen. Every wait ends at `parada`.
std::expected<std::string, FalloLectura> leer_para_subir(int raiz, const ElementoSubida& e,
                                                         const std::optional<LimpiezaFichero>& limpieza,
                                                         const DuranteLectura& durante, std::stop_token parada);

}  // namespace quendra
