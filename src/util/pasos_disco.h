#pragma once
// The steps a crash-safe write takes on the disk, each told to an optional hook just before it is
// taken: tests record their order, or end the process at one to see what a kill or a power cut
// there leaves behind.

#include <filesystem>
#include <functional>
#include <string_view>

namespace quendra {

// `paso` is "crear", "escribir", "sincronizar", "renombrar", "intercambiar", "enlazar" or "borrar";
// `ruta` is what it acts on (for a rename or a link, the name it gives).
using GanchoDisco = std::function<void(std::string_view paso, const std::filesystem::path& ruta)>;

inline void anunciar_paso(const GanchoDisco& gancho, std::string_view paso, const std::filesystem::path& ruta) {
    if (gancho) gancho(paso, ruta);
}

}  // namespace quendra
