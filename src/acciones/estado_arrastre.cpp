/*
 * Keeps the drag generation counter and a map from a path's string form to the file last placed
 * there, both in function-local statics created on first use; a mutex guards every access to the
 * map.
 */
#include "acciones/estado_arrastre.h"

#include <map>
#include <mutex>

namespace quendra {

namespace {

// A bound for a page that drags without end: forgetting costs only downloads done again.
constexpr std::size_t kMaxFicherosAnotados = 4096;

struct Anotados {
    std::mutex mutex;
    std::map<std::string, FicheroArrastrado> ficheros;
};

Anotados& anotados() {
    static Anotados a;
    return a;
}

}  // namespace

std::atomic<std::uint64_t>& contador_arrastre() {
    static std::atomic<std::uint64_t> contador{0};
    return contador;
}

void anotar_fichero_arrastrado(const std::filesystem::path& ruta, FicheroArrastrado fichero) {
    auto& a = anotados();
    std::lock_guard lock(a.mutex);
    // At the bound a new path empties the whole map rather than evicting one entry, while
    // rewriting a path already recorded keeps every other one.
    if (a.ficheros.size() >= kMaxFicherosAnotados && !a.ficheros.contains(ruta.string())) a.ficheros.clear();
    a.ficheros.insert_or_assign(ruta.string(), std::move(fichero));
}

std::optional<FicheroArrastrado> fichero_arrastrado(const std::filesystem::path& ruta) {
    auto& a = anotados();
    std::lock_guard lock(a.mutex);
    const auto it = a.ficheros.find(ruta.string());
    if (it == a.ficheros.end()) return std::nullopt;
    // A copy, so the caller keeps it after the lock is released.
    return it->second;
}

}  // namespace quendra
