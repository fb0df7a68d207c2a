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

// The data of the file under that name in the open folder, on the disk (no link followed); 0 or the
// error number.
int vaciar_a_disco(int carpeta, const std::string& nombre);

// "<download id>/<file index>" on the partial file while it is written; false where the file system
// keeps no attributes.
bool marcar(int fd, const std::string& marca);
bool lleva_marca(int fd, const std::string& marca);
// Once it is complete, and before it is placed: "<marca>:<size>". A power cut may leave the placed
// name, and the mark with it, with fewer bytes than that (the data had not reached the disk): such
// a file is never taken for a saved one. False when the mark could not be changed (the file then
// carries no mark at all).
bool marcar_completo(int fd, const std::string& marca, std::uint64_t tamano);

// A file with this file's mark, as an earlier run placed it, under its name or a copy name
// ("name (2)", ... taken in a row while they exist).
struct Guardado {
    std::string nombre;
    std::uint64_t tamano = 0;
    // Whole: its size is the one its mark names, and the one on record (`total`, when not 0);
    // otherwise it is this download's own file cut short, to be fetched again.
    bool entero = false;
};
std::optional<Guardado> buscar_guardado(int carpeta, const std::string& nombre, const std::string& marca,
                                        std::uint64_t total);

struct Colocado {
    std::uint8_t codigo = 0;  // 1 under its own name, 2 under a copy name, 3 skipped
    std::string nombre{};     // the name it took (none when skipped)
};

// Applies `politica` to the finished partial file `parcial` whose destination is `nombre`, both in
// the open folder `carpeta`, and renames it into place. A rename that replaces a file ("sobrescribir")
// is made only once the partial file's data is on the disk, so that a power cut can never leave an
// empty file where the person's was; a rename onto a free name leaves the flush to the caller.
// `antes_de_renombrar` (may be empty) is told the name it is about to take. A failure answers the
// system's error number (ENOSPC or EDQUOT when the disk is full).
std::expected<Colocado, int> colocar(int carpeta, const std::string& parcial, const std::string& nombre,
                                     const std::string& politica,
                                     const std::function<void(const std::string&)>& antes_de_renombrar);

}  // namespace quendra::bajar
