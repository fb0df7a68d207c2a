#pragma once
// What a killed run leaves behind under temporary names of its own, and clearing it at the next
// start. Such a name carries a stamp "<pid>-<n>" of the process that made it; it is removed only once
// that process is gone, and never through a link: a link found under such a name goes itself, never
// what it points at.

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

// A fresh stamp of this process, "<pid>-<n>": no two names it makes carry the same one.
std::string sello_nuevo();

// The process id of a stamp "<pid>-<n>" (decimal digits only, the id above 0); none for any other text.
std::optional<std::uint32_t> pid_de_sello(std::string_view sello);

// The process id of a name `prefijo` + stamp; none for any other name.
std::optional<std::uint32_t> pid_tras_prefijo(std::string_view nombre, std::string_view prefijo);

// The process id of a name that ends in `marca` + stamp after at least one character (the atomic
// writer's "<name>.tmp-<pid>-<n>"); none for any other name.
std::optional<std::uint32_t> pid_tras_marca(std::string_view nombre, std::string_view marca);

// This process's owner mark, "<pid>-<start>" (inicio_proceso): what it names belongs to this
// process alone, never to an earlier or later one given the same id.
const std::string& marca_proceso();

// Whether the process a mark names has ended: its id is not alive, or a process alive under that id
// started at another time. Unknown (not a mark, or the start cannot be read) is not ended.
bool marca_de_proceso_muerto(std::string_view marca);

// Who left an entry: the id of the process its name says made it, or none when the name is not one
// of ours.
using DuenoResto = std::function<std::optional<std::uint32_t>(std::string_view nombre)>;

// Removes `nombre` in the folder `carpeta_fd`: a file, a link, or a folder with all it holds,
// following no link on the way.
std::error_code borrar_sin_seguir(int carpeta_fd, const std::string& nombre);

// Removes each entry of `carpeta` whose owner is a process no longer alive, except those named in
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
