#pragma once
// The last steps of a file: the name policy and the rename of the finished partial file into place
// (never over what another worker saved meanwhile), and the mark (an extended attribute the rename
// keeps) by which a resumed run recognises a file a killed run had already placed (hallazgo.h).
// Everything happens inside the file's open folder.

#include <cerrno>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "plataforma/identidad.h"

namespace quendra::bajar {

// The data of the file under that name in the open folder, on the disk (no link followed); 0 or the
// error number.
int vaciar_a_disco(int carpeta, const std::string& nombre);

// "<download id>/<file index>" on the partial file while it is written; false where the file system
// keeps no attributes. That mark only says the file is ours.
bool marcar(int fd, const std::string& marca);
bool lleva_marca(int fd, const std::string& marca);

// What the mark of a file says, when it is this file's. A finished file carries the version it is
// placed with ("<marca>:c:<version>", texto_version), and once a pass has flushed its data while it
// was still that version, the version it vouches for ("<marca>:v:<version>"). Earlier versions
// wrote the bare mark on placed files too, "<marca>:<size>" before the flush, and "<marca>:<size>:v"
// after it.
struct MarcaPropia {
    enum class Forma { Desnuda, ConTamano, AvaladaVieja, Colocada, Avalada };
    Forma forma = Forma::Desnuda;
    std::uint64_t tamano = 0;               // ConTamano, AvaladaVieja
    std::optional<VersionAnotada> version;  // Colocada, Avalada
};
std::optional<MarcaPropia> marca_de(int fd, const std::string& marca);

// Puts on the finished partial file, open as `fd`, the mark with the version it is placed with.
// False when it cannot, and the file then carries no mark of ours at all; the error number when even
// the bare mark could not be taken off.
std::expected<bool, int> marcar_colocado(int fd, const std::string& marca);

// The file under that name in the open folder: its data on the disk (no link followed), then, with
// a mark given, while it still carries the version it was placed with, the mark that vouches for
// it. 0 or the error number of the flush (a mark that cannot be changed is no error: the file is
// then only known to be ours).
int vaciar_y_avalar(int carpeta, const std::string& nombre, const std::string& marca);

// Whether what is under `nombre` in the open folder is the partial file described: a regular file
// (no link followed) that is the file `identidad` (identidad_en, maybe of an earlier run) names,
// whatever was written in it since; or, with no identity given, one carrying this file's mark
// `marca` (bare, or with the version it was to be placed with: marca_de) and made by this user.
// Neither given: never.
bool parcial_propio(int carpeta, const std::string& nombre, const std::string& identidad, const std::string& marca);
// Removes it only when it is (parcial_propio): a name is never taken for the file.
void borrar_parcial_propio(int carpeta, const std::string& nombre, const std::string& identidad,
                           const std::string& marca);

// A placing refused because the partial file's name no longer holds the file that was written.
inline constexpr int kParcialSustituido = ESTALE;

// Placed as under "copia", the name itself counting as taken: another entry of the same download
// holds it (names that clean alike), and may replace whatever is there under "sobrescribir".
inline constexpr std::string_view kCopiaAparte = "copia:aparte";

struct Colocado {
    std::uint8_t codigo = 0;  // 1 under its own name, 2 under a copy name, 3 skipped
    std::string nombre{};     // the name it took (none when skipped)
};

// Applies `politica` to the finished partial file `parcial` whose destination is `nombre`, both in
// the open folder `carpeta`, and renames it into place. A rename that replaces a file ("sobrescribir")
// is made only once the partial file's data is on the disk, and with `marca` (may be empty) once its
// mark vouches for its size: a power cut can never leave an empty file where the person's was, and
// the file in place needs no later pass to count as whole. A rename onto a free name leaves the
// flush to the caller (who flushes first where the file system keeps no marks). `reemplazo` (may be
// empty) names a file of this download's own that a restart could not vouch for: it is replaced the
// same way, whatever the policy, so that it stays until a whole file takes its name.
// `antes_de_renombrar` (may be empty) is told the name it is about to take. Right before each rename
// (and before an "omitir" removes it) the partial file's name must still hold the file `identidad`
// names (identidad_en of the file written; empty: not looked at): else kParcialSustituido, and
// nothing is moved. A failure answers the system's error number (ENOSPC or EDQUOT when the disk is
// full).
std::expected<Colocado, int> colocar(int carpeta, const std::string& parcial, const std::string& identidad,
                                     const std::string& nombre, const std::string& politica, const std::string& marca,
                                     const std::string& reemplazo,
                                     const std::function<void(const std::string&)>& antes_de_renombrar);

}  // namespace quendra::bajar
