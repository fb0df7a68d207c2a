#pragma once
// Folders below a download's destination, entered one part at a time without following links: a
// link planted in the destination (or a folder swapped for one) never leads a write, a rename or a
// deletion outside it. The destination folder itself is the one the person pointed at, links and
// all. Every look-up and change of a file is then made relative to its open folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/descriptor.h"

namespace quendra::bajar {

// A folder the walk made directly in the destination: its name, and what it is (identidad_en; empty
// when it could not be read).
struct CarpetaCreada {
    std::string nombre;
    std::string identidad;
};

// Opens `destino`, then each of `partes` below it, making the missing ones when `crear`. Fails with
// the errno of the failed step: ELOOP or ENOTDIR when a link or a file is in the way, ENOENT when a
// part is missing and not to be made. When the walk made the part directly in the destination (it
// did not exist before), it goes to `primera_creada`, also when a later step fails. A destination
// made again (it went away meanwhile) is flushed into its parent, with every folder made along with
// it, before the answer: a file later flushed inside it then survives a power cut by its name.
std::expected<Descriptor, int> abrir_carpeta(const std::filesystem::path& destino, std::span<const std::string> partes,
                                             bool crear, std::optional<CarpetaCreada>* primera_creada = nullptr);

// What the file or folder under that name in the open folder is (no link followed), as text to keep:
// its identity and, for a regular file, its size and last-write time (texto_version). None when
// nothing is there, it cannot be opened, or it is neither a regular file nor a folder.
std::optional<std::string> identidad_en(int carpeta, const std::string& nombre);
// Whether what is under that name now is the thing `registrada` (identidad_en, maybe in an earlier
// run, maybe by an earlier version, which noted no time) named, as it was then: compared without
// the device number.
bool misma_identidad(int carpeta, const std::string& nombre, const std::string& registrada);

// Whether anything (a link included) is under that name in the open folder.
bool existe_en(int carpeta, const std::string& nombre);
// The size of the regular file under that name; none for a link, a folder or nothing.
std::optional<std::uint64_t> tamano_regular_en(int carpeta, const std::string& nombre);
// The first "stem (n).ext", n = 2, 3, ..., under which nothing is in the open folder.
std::string nombre_libre_copia_en(int carpeta, const std::string& nombre);

// The parts of `ruta` below `destino` (lexically); none when it is not below it, or climbs.
std::optional<std::vector<std::string>> partes_bajo(const std::filesystem::path& destino,
                                                    const std::filesystem::path& ruta);

// Deletes a partial file of the download: only when it lies below `destino`, under parts that are
// real folders, its name ends in ".qebpart", and the file under it is the one `identidad` names, or,
// with none given, carries its mark `marca` (parcial_propio).
void borrar_parcial(const std::filesystem::path& destino, const std::filesystem::path& parcial,
                    const std::string& identidad, const std::string& marca);

}  // namespace quendra::bajar
