#pragma once
// Writes a large input file for tests and benchmarks of big documents without holding it in
// memory: a head, then one piece over and over until the size is reached (the last copy cut).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quendra::pruebas {

inline void escribir_fichero_grande(const std::filesystem::path& ruta, std::string_view cabeza, std::string_view relleno,
                                    std::uint64_t bytes) {
    std::ofstream f(ruta, std::ios::binary);
    std::string bloque;
    while (bloque.size() < (1u << 20)) bloque += relleno;
    f << cabeza;
    for (std::uint64_t hecho = cabeza.size(); hecho < bytes;) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(bloque.size(), bytes - hecho));
        f.write(bloque.data(), static_cast<std::streamsize>(k));
        hecho += k;
    }
}

}  // namespace quendra::pruebas
