#pragma once
// What a killed run leaves behind under temporary names of its own, and clearing it at the next
// start. Such a name carries a stamp "<mark>-<n>" of the process that made it (its owner mark, then a
// count); it is removed only once that very process has ended, and never through a link: a link found
// under such a name goes itself, never what it points at. Earlier versions stamped "<pid>-<n>", the id
// alone: such names are still removed once no process has that id.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace quendra {

// This process's owner mark, "<pid>-<start>" (inicio_proceso): what it names belongs to this
// process alone, never to an earlier or later one given the same id (a forked child has its own).
const std::string& marca_proceso();

// A fresh stamp of this process, "<mark>-<n>": no two names it makes carry the same one.
std::string sello_nuevo();

// The path beside `destino` that a writer fills before renaming it over `destino`:
// "<destino>.tmp-<stamp>" (same folder, so the rename is atomic).
std::filesystem::path temporal_junto(const std::filesystem::path& destino);
inline constexpr std::string_view kMarcaTemporalJunto = ".tmp-";

// Who made a name: the process its owner mark names or, in a name an earlier version made, the
// process id alone.
struct DuenoNombre {
    std::uint32_t pid = 0;
    std::optional<std::uint64_t> inicio;  // none: an earlier version's name
};

// The owner of a mark "<pid>-<start>" (decimal digits, the id above 0); none for any other text.
std::optional<DuenoNombre> dueno_de_marca(std::string_view marca);

// The owner named by an earlier version's bare process id (decimal digits, above 0); none otherwise.
std::optional<DuenoNombre> dueno_de_pid(std::string_view pid);

// The owner of a stamp: "<pid>-<start>-<n>" as this version makes it, or "<pid>-<n>" as earlier ones
// did; none for any other text.
std::optional<DuenoNombre> dueno_de_sello(std::string_view sello);

// The owner of a name `prefijo` + stamp; none for any other name.
std::optional<DuenoNombre> dueno_tras_prefijo(std::string_view nombre, std::string_view prefijo);

// The owner of a name that ends in `marca` + stamp after at least one character (temporal_junto's
// "<name>.tmp-<stamp>"); none for any other name.
std::optional<DuenoNombre> dueno_tras_marca(std::string_view nombre, std::string_view marca);

// Whether the owner has ended. By its mark: its id is not alive, or a process alive under that id
// started at another time; a start that cannot be read is not ended. By an id alone: no process has
// it, or it is ours (this version never names anything so).
bool dueno_muerto(const DuenoNombre& dueno);

// Whether the process a mark names has ended (dueno_muerto); a text that is not a mark is not ended.
bool marca_de_proceso_muerto(std::string_view marca);

// Who left an entry, by its name; none when the name is not one of ours.
using DuenoResto = std::function<std::optional<DuenoNombre>(std::string_view nombre)>;

// Removes `nombre` in the folder `carpeta_fd`: a file, a link, or a folder with all it holds,
// following no link on the way.
std::error_code borrar_sin_seguir(int carpeta_fd, const std::string& nombre);

// Removes each entry of `carpeta` whose owner has ended (dueno_muerto), except those named in
// `intocables`; answers how many went. A missing folder has nothing to remove.
std::size_t limpiar_restos(const std::filesystem::path& carpeta, const DuenoResto& dueno,
                           const std::set<std::string>& intocables = {});

// Removes each entry of `carpeta` for which `muerto` answers true (by its name), never through a link;
// answers how many went.
std::size_t limpiar_restos_si(const std::filesystem::path& carpeta,
                              const std::function<bool(std::string_view nombre)>& muerto);

// The same for files and links in `carpeta` and every folder under it, never entering a link.
std::size_t limpiar_restos_en_arbol(const std::filesystem::path& carpeta, const DuenoResto& dueno);

}  // namespace quendra
