/*
 * Works out where installed versions are kept and turns a program path inside one version's folder
 * into the same name under "actual", so the path stays valid after the current version changes.
 */
#include "plataforma/versiones.h"

#include <cstdlib>

#include "lanzador/nombres.h"
#include "plataforma/rutas.h"

namespace quendra {

namespace fs = std::filesystem;

fs::path carpeta_versiones() {
    const char* datos = std::getenv("XDG_DATA_HOME");
    const fs::path base = datos != nullptr && fs::path(datos).is_absolute() ? fs::path(datos)
                                                                            : carpeta_personal() / ".local" / "share";
    return base / kIdentificadorAplicacion / "versiones";
}

// Only a file directly inside a version folder is remapped; for example, with real versions folder
// V, V/1.2/app becomes versiones/actual/app, and any other path, or a failure to resolve V,
// returns the input unchanged.
fs::path ejecutable_estable(const fs::path& ejecutable, const fs::path& versiones) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(versiones, ec);
    if (ec || ejecutable.parent_path().parent_path() != real) return ejecutable;
    return versiones / "actual" / ejecutable.filename();
}

fs::path lanzador_de(const fs::path& aplicacion, const fs::path& versiones) {
    return ejecutable_estable(aplicacion.parent_path() / kNombreLanzador, versiones);
}

std::expected<fs::path, std::string> lanzador_propio() {
    std::error_code ec;
    // The kernel's link to the running program's resolved file.
    const fs::path propio = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("no se pudo saber la ruta del programa: " + ec.message());
    return lanzador_de(propio);
}

}  // namespace quendra
