#pragma once
// Sync markers and the names of the session folder. Beside each copy of an opened document stands
// the small file "<copy>.sync", whose modification time is the last-write time of the copy's version
// the server was given and whose one line (texto_marca) names that version's file and size; the
// sweep of old session folders deletes a copy only when its marker stands for the copy's own version. So a marker must never claim more: it is made under a temporary name, given
// its time on the open descriptor and flushed, and only then renamed into place. A write stopped at
// any point leaves the earlier marker or none, and at worst a temporary, which the sweep removes once
// its process is gone.
//
// Copies and markers share the folder, and a document's name may end in ".sync" or hold " - ":
// the open never places a copy where a marker is or would be, and a marker never goes over a copy
// or over anything that is not a marker this run made.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "acciones/abrir/estado.h"
#include "plataforma/restos.h"

namespace quendra {

// Temporaries are ".quendra-sync:<stamp>" (sello_nuevo; earlier versions wrote ".quendra-sync:<pid>:<n>").
// No copy's name holds a ":" (the name cleaner replaces it and keys are percent-encoded), and none ends
// in ".sync".
inline constexpr std::string_view kPrefijoMarcaTemporal = ".quendra-sync:";

// The line a marker holds for `version`: "quendra-sync <inode> <size>\n". The device is the
// folder's, which the marker shares with its copy.
std::string texto_marca(const VersionCopia& version);

// A marker under its temporary name, its time set and flushed. Dropped unplaced, the temporary goes.
class MarcaPreparada final {
public:
    MarcaPreparada(std::filesystem::path temporal, HoraFichero version)
        : temporal_(std::move(temporal)), version_(version) {}
    MarcaPreparada(MarcaPreparada&& otra) noexcept : temporal_(std::move(otra.temporal_)), version_(otra.version_) {
        otra.temporal_.clear();
    }
    MarcaPreparada& operator=(MarcaPreparada&&) = delete;
    MarcaPreparada(const MarcaPreparada&) = delete;
    MarcaPreparada& operator=(const MarcaPreparada&) = delete;
    ~MarcaPreparada();

    const std::filesystem::path& temporal() const { return temporal_; }
    // The last-write time of the version it stands for.
    HoraFichero version() const { return version_; }
    // It took its place: nothing left to remove.
    void colocada() { temporal_.clear(); }

private:
    std::filesystem::path temporal_;
    HoraFichero version_;
};

// The marker of `copia` for `version`, made beside the copy under a temporary name; none when any
// step fails, and then nothing is left behind.
std::optional<MarcaPreparada> preparar_marca(const std::filesystem::path& copia, const VersionCopia& version);

// Renames the prepared marker over "<copia>.sync", unless that name is a copy's, or holds anything
// that is not a marker this run made, or a marker of a newer version that still vouches for the
// copy: a marker only moves forward, whatever order an upload and an open come to place theirs in,
// except past one that no longer stands for the copy. The caller holds the list's lock,
// under which every marker of the run is placed. True when placed.
bool colocar_marca(EstadoAbrir& estado, MarcaPreparada& marca, const std::filesystem::path& copia);

// Removes the copy's marker, if this run placed one: an upload of it got no answer and may still be
// stored after a later version. The name stays this run's. The caller holds the list's lock.
void retirar_marca(EstadoAbrir& estado, const std::filesystem::path& copia);

// Both steps, the slow one outside the list's lock. Without a version, or when a step fails, the
// marker stays as it was (the copy is then kept by the sweep, which is safe).
void marcar_sincronizado(EstadoAbrir& estado, const std::filesystem::path& copia,
                         const std::optional<VersionCopia>& version);

// The writer of a marker temporary by its name: kPrefijoMarcaTemporal + its stamp, or "<pid>:<n>" after
// it as earlier versions wrote it; none for any other name.
std::optional<DuenoNombre> dueno_de_marca_temporal(std::string_view nombre);

// An open downloads into ".descarga-<stamp>.parcial" beside the copies, and renames it to the copy's
// name once whole. No copy's name is like it: copies' names hold " - " or " (", and a stamp only
// digits and "-".
std::filesystem::path ruta_descarga_parcial(const std::filesystem::path& carpeta);

// A partial download found in a session folder, by its name: its writer, or none for the unstamped
// ".descarga-<n>.parcial" that earlier versions wrote.
struct DescargaParcial {
    std::optional<DuenoNombre> dueno;
};
// None when the name is not a partial download's.
std::optional<DescargaParcial> descarga_parcial(std::string_view nombre);

// Whether `copia` is a plain file whose marker beside it is a plain file of the very last-write time
// of the copy that names the copy's file and size: the server was given that version. A marker of
// another time does not vouch for it (the copy may have been put back to an older version the server
// no longer holds as its last), nor one of another file or size (a save renamed over the copy, or
// written in the same tick), nor an empty one (earlier versions wrote those for versions they could
// not tell apart). Links are not followed.
bool copia_al_dia(const std::filesystem::path& copia);

// Whether an open of `documento` may place its copy at `ruta`: the name is not, and would not be,
// another copy's marker; its own marker's name is free or its own; and nothing is there but, at most,
// an unlisted earlier copy of the same document that the server has whole: its marker says so, or,
// with `entrada_garante`, the entry just taken off the list for it did (no change was waiting). The
// caller holds the list's lock.
bool nombre_libre_para_copia(const EstadoAbrir& estado, const std::filesystem::path& ruta,
                             const IdDocumento& documento, bool entrada_garante = false);

}  // namespace quendra
