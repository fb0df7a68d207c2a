#include "acciones/subir/ambito.h"

#include <algorithm>

namespace quendra {

namespace fs = std::filesystem;

namespace {

fs::path normal(const fs::path& ruta) {
    fs::path r = ruta.lexically_normal();
    // "/a/b/" and "/a/b" are one folder.
    if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();
    return r;
}

// Whether `ruta` is `carpeta` or lies below it, comparing whole components ("/a/bc" is not under "/a/b").
bool debajo(const fs::path& ruta, const fs::path& carpeta) {
    auto a = ruta.begin();
    for (auto b = carpeta.begin(); b != carpeta.end(); ++b, ++a) {
        if (a == ruta.end() || *a != *b) return false;
    }
    return true;
}

}  // namespace

void AmbitoFicheros::anadir(const fs::path& ruta, bool recursivo) {
    if (ruta.empty() || !ruta.is_absolute()) return;
    std::lock_guard lock(mutex_);
    entradas_.push_back({normal(ruta), recursivo});
}

bool AmbitoFicheros::admite(const fs::path& ruta) const {
    if (!ruta.is_absolute()) return false;
    const fs::path r = normal(ruta);
    std::lock_guard lock(mutex_);
    return std::any_of(entradas_.begin(), entradas_.end(),
                       [&](const Entrada& e) { return e.recursivo ? debajo(r, e.ruta) : r == e.ruta; });
}

}  // namespace quendra
