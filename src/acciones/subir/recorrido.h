#pragma once
// The walk of the folder to upload: the root first, then every kept entry depth-first, each folder
// before its contents, entries of one folder sorted by the bytes of their names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

// Largest file that is sent: bigger ones are too large without asking the server.
inline constexpr std::uint64_t kTamanoMaximoSubida = 16u << 20;

struct ElementoSubida {
    std::optional<std::size_t> padre;  // position of the containing folder; none for the root
    std::filesystem::path ruta;
    std::string nombre;        // as the server and the user see it
    std::uint64_t tamano = 0;  // files: size found by the walk; folders: 0
    bool es_carpeta = false;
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

// The element list of `ruta`: the root folder ("Carpeta" when the path has no usable final name),
// then its contents. Only folders and regular files are kept: a link, a FIFO or a device inside the
// folder is neither followed nor read. Whatever cannot be listed or read is left out silently.
std::vector<ElementoSubida> listar_elementos_carpeta(const std::filesystem::path& ruta);

// Appends the contents of one folder (at position `padre` of `lista`).
void recorrer_carpeta(const std::filesystem::path& ruta, std::size_t padre, std::vector<ElementoSubida>& lista);

}  // namespace quendra
