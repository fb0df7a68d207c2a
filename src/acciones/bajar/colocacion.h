#pragma once
// The last steps of a file: the name policy and the rename of the finished partial file into place
// (never over what another worker saved meanwhile), and how a resumed run recognises a file that a
// killed run had already saved: by the mark its partial file carried (an extended attribute the
// rename keeps), or, where the file system keeps none, by the name put on record before the rename
// with what the file was (only that very file under the name counts).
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

// "<download id>/<file index>" on the partial file while it is written, and on the file it becomes
// until its data is on the disk; false where the file system keeps no attributes. That mark, and
// any mark an earlier version wrote, only says the file is ours: a power cut may leave it its full
// size with zeros where the data had not reached the disk.
bool marcar(int fd, const std::string& marca);
bool lleva_marca(int fd, const std::string& marca);

// The file under that name in the open folder: its data on the disk (no link followed), then, with
// a mark given, the mark that vouches for the size the flush covered ("<marca>:<size>:v"). 0 or
// the error number of the flush (a mark that cannot be changed is no error: the file is then only
// known to be ours).
int vaciar_y_avalar(int carpeta, const std::string& nombre, const std::string& marca);

// A file with this file's mark, as an earlier run placed it, under its name or a copy name
// ("name (2)", ... taken in a row while they exist).
struct Guardado {
    std::string nombre;
    std::uint64_t tamano = 0;
    // Whole: its mark vouches for its size (written after its data reached the disk), and that is
    // the one on record (`total`, when not 0); otherwise it is this download's own file, possibly
    // cut short or with bytes that never reached the disk, to be fetched again.
    bool entero = false;
};
std::optional<Guardado> buscar_guardado(int carpeta, const std::string& nombre, const std::string& marca,
                                        std::uint64_t total);

struct Colocado {
    std::uint8_t codigo = 0;  // 1 under its own name, 2 under a copy name, 3 skipped
    std::string nombre{};     // the name it took (none when skipped)
};

// Whether the file under that name in the open folder carries this file's mark, bare or with a size.
bool marca_propia(int carpeta, const std::string& nombre, const std::string& marca);

// Applies `politica` to the finished partial file `parcial` whose destination is `nombre`, both in
// the open folder `carpeta`, and renames it into place. A rename that replaces a file ("sobrescribir")
// is made only once the partial file's data is on the disk, and with `marca` (may be empty) once its
// mark vouches for its size: a power cut can never leave an empty file where the person's was, and
// the file in place needs no later pass to count as whole. A rename onto a free name leaves the
// flush to the caller (who flushes first where the file system keeps no marks). `reemplazo` (may be
// empty) names a file of this download's own that a restart could not vouch for: it is replaced the
// same way, whatever the policy, so that it stays until a whole file takes its name.
// `antes_de_renombrar` (may be empty) is told the name it is about to take. A failure answers the
// system's error number (ENOSPC or EDQUOT when the disk is full).
std::expected<Colocado, int> colocar(int carpeta, const std::string& parcial, const std::string& nombre,
                                     const std::string& politica, const std::string& marca, const std::string& reemplazo,
                                     const std::function<void(const std::string&)>& antes_de_renombrar);

}  // namespace quendra::bajar
