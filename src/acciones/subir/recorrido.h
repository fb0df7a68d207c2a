#pragma once
// The walk of the folder to upload: the root first, then every kept entry depth-first, each folder
// before its contents, entries of one folder sorted by the bytes of their names. It goes from the
// chosen folder's descriptor one name at a time, never through a link.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/identidad.h"
#include "util/descriptor.h"

namespace quendra {

// Largest file that is sent: bigger ones are too large without asking the server.
inline constexpr std::uint64_t kTamanoMaximoSubida = 16u << 20;

// A file as one look at it finds it: which file it is, its type, size and modification time.
using HuellaFichero = VersionFichero;

// The entry `nombre` of the folder open as `carpeta`, never following a link; with an empty name,
// the file open as `carpeta` itself. None when it cannot be looked at (errno says why).
inline std::optional<HuellaFichero> mirar_fichero(int carpeta, const char* nombre) { return version_en(carpeta, nombre); }

struct ElementoSubida {
    std::optional<std::size_t> padre;  // position of the containing folder; none for the root
    std::filesystem::path ruta;        // where the walk found it; never opened by this name again
    std::filesystem::path relativa;    // below the chosen folder, from whose descriptor it is read; root: empty
    std::string nombre;                // as the server and the user see it
    std::uint64_t tamano = 0;          // files: size found by the walk; folders: 0
    bool es_carpeta = false;
    // Folders: the walk could not open it or could not look at all it holds, so what it holds
    // stays unknown and is not uploaded; the folder itself is, empty.
    bool ilegible = false;
    // Neither a folder nor a regular file (a link, a FIFO, a socket, a device): listed only so that
    // the end reports it as a file that did not go up; it is never requested, followed nor read.
    bool especial = false;
    bool operator==(const ElementoSubida&) const = default;
};

// Files never uploaded by name: office owner files ("~$..."), Word's temporary files ("~WR..."),
// "thumbs.db" in any case, and the extension "tmp" in any case.
bool nombre_omitido(std::string_view nombre);

// A name that the file manager hides (here, one that starts with ".").
bool nombre_oculto(std::string_view nombre);

// The root element's name: the folder's final name, or "Carpeta" when the path has none (the root
// of the file system) or it is not valid UTF-8.
std::string nombre_carpeta_raiz(const std::filesystem::path& ruta);

// The chosen folder, opened once as it is chosen (links above it, and the chosen name itself,
// followed as the picker gave it): the walk and every later read go from this descriptor, so that
// whatever the folder's path comes to name afterwards is never read. -1 when it cannot be opened.
Descriptor abrir_carpeta_elegida(const std::filesystem::path& ruta);

// Called with a folder's path below the chosen one when the walk has found it and is about to open
// it: the moment it could be swapped under the walk.
using AlEntrarEnCarpeta = std::function<void(const std::filesystem::path& relativa)>;

// The element list of the folder open as `raiz` (found at `ruta`): the root folder ("Carpeta" when
// the path has no usable final name), then its contents, each folder opened from its parent's
// descriptor with no link followed. A link, a FIFO, a socket or a device inside the folder, or one
// swapped for a folder while the walk runs, is neither followed nor read: it is listed marked
// `especial` (the name filters of files apply to it). A folder that cannot be listed, or whose
// entries cannot be looked at, stays in the list marked `ilegible`; a `raiz` of -1 gives the root
// alone, so marked. Once `parada` is requested (the application closing) the walk ends where it is,
// and each folder it leaves unfinished is marked `ilegible` too.
std::vector<ElementoSubida> listar_elementos_carpeta(int raiz, const std::filesystem::path& ruta,
                                                     const AlEntrarEnCarpeta& al_entrar = {},
                                                     std::stop_token parada = {});
// The same for the folder at `ruta`, opened here.
std::vector<ElementoSubida> listar_elementos_carpeta(const std::filesystem::path& ruta);

}  // namespace quendra
