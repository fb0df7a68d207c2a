#pragma once
// What a run finds under a pending file's name before it fetches the file: a file an earlier (killed)
// run of this download placed, whole or not yet vouched for, or the person's. A placed file is the
// download's only while it is still the version it was placed with, as its mark (or, where the file
// system keeps no marks, the record put on the disk before its rename) notes it: the same file, with
// the last-write time it was placed with and no longer than then (a power cut may have cut short
// data that had not reached the disk). Another file under the name, or the same one written since
// or given another time, is the person's, and the name policy decides about it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "acciones/bajar/bajada.h"

namespace quendra::bajar {

struct Hallazgo {
    enum class Que {
        Nada,           // nothing under the name
        Entero,         // ours, whole: counted saved as it is
        PropioSinAval,  // ours, possibly cut short or with bytes that never reached the disk: fetched again
        DeLaPersona,    // the person's
    };
    Que que = Que::Nada;
    std::string nombre;        // Entero, PropioSinAval: the name it has (its own, or a copy name)
    std::uint64_t tamano = 0;  // Entero
    // PropioSinAval: its version as found (texto_version); it is replaced only while it still is.
    std::string visto;
    // PropioSinAval known by the record alone: the version the record notes, for the next record.
    std::string anotado;
};

// The judgement for the file `nombre` in the open folder `carpeta` (-1: the folder is not there),
// whose mark is `marca` ("<download id>/<file index>"), with the record of its partial file on
// record (`registro`, trusted for this folder only) and the download's name `politica` (copy names
// are looked at only under "copia", the one policy that makes them).
Hallazgo juzgar_hallazgo(int carpeta, const std::string& nombre, const std::string& marca,
                         const std::optional<ParcialRegistrado>& registro, const std::string& politica);

// Whether the file under that name is still the version `visto` (texto_version) found: no write, no
// other file since.
bool sigue_igual(int carpeta, const std::string& nombre, const std::string& visto);

// Whether the file under `nombre` holds no more than what a power cut leaves of the document in
// `documento` (both in the open folder `carpeta`): no longer, and each 512-byte piece of it either
// the document's at that place or zeros (data that never reached the disk). A file of ours not
// vouched for is replaced only while it does: the person's change with its time set back as it was
// (touch -r), or to a file an earlier version marked (which noted no version), looks like ours
// otherwise. None when `seguir` (may be empty), asked between pieces, answers false first.
std::optional<bool> restos_del_documento(int carpeta, const std::string& nombre, const std::string& documento,
                                         const std::function<bool()>& seguir = {});

}  // namespace quendra::bajar
