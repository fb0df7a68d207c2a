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

// Opens `destino`, then each of `partes` below it, making the missing ones when `crear`. Fails with
// the errno of the failed step: ELOOP or ENOTDIR when a link or a file is in the way, ENOENT when a
// part is missing and not to be made. When the walk made the part directly in the destination (it
// did not exist before), its name goes to `primera_creada`, also when a later step fails.
std::expected<Descriptor, int> abrir_carpeta(const std::filesystem::path& destino, std::span<const std::string> partes,
                                             bool crear, std::optional<std::string>* primera_creada = nullptr);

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
// real folders, and its name ends in ".qebpart" (a link under such a name goes, never its target).
void borrar_parcial(const std::filesystem::path& destino, const std::filesystem::path& parcial);

}  // namespace quendra::bajar
