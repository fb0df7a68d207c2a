#pragma once
// Folders of a destination being packed or removed, and the other downloads around them. A packing
// or clean-up takes its folder here before it looks at anything in it, and gives up when a download
// that has not ended has a file or folder inside it (its files, its partial files, its folders would
// go into the archive or away, and it would go on placing files there). While the folder is taken no
// download places anything inside it: a worker waits before it makes anything there, and a run's
// start that would make a folder there is refused.
//
// Paths are compared as the system resolves them (links above them followed), part by part.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "acciones/bajar/bajada.h"

namespace quendra::bajar {

inline constexpr std::string_view kConFicherosAjenos = "la carpeta tiene ficheros de otra bajada que no ha terminado";
inline constexpr std::string_view kCarpetaOcupada = "la carpeta se esta comprimiendo o borrando";

// A folder taken for packing or clean-up until this is dropped.
class CarpetaOcupada {
public:
    CarpetaOcupada() = default;
    CarpetaOcupada(CarpetaOcupada&& o) noexcept;
    CarpetaOcupada& operator=(CarpetaOcupada&&) = delete;
    CarpetaOcupada(const CarpetaOcupada&) = delete;
    CarpetaOcupada& operator=(const CarpetaOcupada&) = delete;
    ~CarpetaOcupada();

    // Takes `carpeta`, unless it lies in a folder taken already or holds one (kCarpetaOcupada), or a
    // download other than `propia` that has not ended has a file or folder inside it
    // (kConFicherosAjenos).
    static std::expected<CarpetaOcupada, std::string> tomar(ColaBajadas& cola, const Bajada& propia,
                                                            const std::filesystem::path& carpeta);

private:
    ColaBajadas* cola_ = nullptr;
    std::filesystem::path ruta_;
};

// Waits while a taken folder holds `ruta` (where something is about to be made): true once none
// does; false when `seguir`, asked between looks, answers false first.
bool esperar_fuera_de_ocupadas(ColaBajadas& cola, const std::filesystem::path& ruta,
                               const std::function<bool()>& seguir);
// Whether a taken folder holds `ruta` now.
bool en_carpeta_ocupada(ColaBajadas& cola, const std::filesystem::path& ruta);

}  // namespace quendra::bajar
