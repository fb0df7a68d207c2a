#pragma once
// The last steps of a file: the name policy and the rename of the finished partial file into place
// (never over what another worker saved meanwhile), and how a resumed run recognises a file that a
// killed run had already saved: by the mark its partial file carried (an extended attribute the
// rename keeps), or, where the file system keeps none, by the name put on record before the rename.
// Everything happens inside the file's open folder.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quendra::bajar {

// "<download id>/<file index>" on the partial file; false where the file system keeps no attributes.
bool marcar(int fd, const std::string& marca);
bool lleva_marca(int fd, const std::string& marca);

// This file as an earlier run saved it, under its name or a copy name ("name (2)", ... taken in a
// row while they exist): the name and its size.
std::optional<std::pair<std::string, std::uint64_t>> buscar_guardado(int carpeta, const std::string& nombre,
                                                                     const std::string& marca);

struct Colocado {
    std::uint8_t codigo = 0;  // 1 under its own name, 2 under a copy name, 3 skipped
};

// Applies `politica` to the finished partial file `parcial` whose destination is `nombre`, both in
// the open folder `carpeta`, and renames it into place. `antes_de_renombrar` (may be empty) is told
// the name it is about to take. A failure answers the system's error number (ENOSPC or EDQUOT when
// the disk is full).
std::expected<Colocado, int> colocar(int carpeta, const std::string& parcial, const std::string& nombre,
                                     const std::string& politica,
                                     const std::function<void(const std::string&)>& antes_de_renombrar);

}  // namespace quendra::bajar
