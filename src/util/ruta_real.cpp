/*
 * Resolves absolute paths through the filesystem and tests containment by walking both paths'
 * parts in step, so a prefix ending mid-name does not count.
 */
#include "util/ruta_real.h"

namespace quendra {

namespace fs = std::filesystem;

std::optional<fs::path> ruta_real(const fs::path& ruta) {
    if (ruta.empty() || !ruta.is_absolute()) return std::nullopt;
    std::error_code ec;
    fs::path r = fs::weakly_canonical(ruta.lexically_normal(), ec);
    if (ec) return std::nullopt;
    // Drops the empty last part that a trailing slash leaves.
    if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();
    return r;
}

bool dentro_de(const fs::path& ruta, const fs::path& carpeta) {
    auto a = ruta.begin();
    for (auto b = carpeta.begin(); b != carpeta.end(); ++b, ++a) {
        if (a == ruta.end() || *a != *b) return false;
    }
    return true;
}

}  // namespace quendra
