#pragma once
// Paths as the system resolves them, compared part by part.

#include <filesystem>
#include <optional>

namespace quendra {

// The absolute path `ruta` with every link in the part that exists resolved, lexically normal;
// "/a/b/" and "/a/b" are one folder. None for a relative path, or when it cannot be resolved.
std::optional<std::filesystem::path> ruta_real(const std::filesystem::path& ruta);

// Whether `ruta` is `carpeta` or lies below it, comparing whole parts ("/a/bc" is not under "/a/b").
bool dentro_de(const std::filesystem::path& ruta, const std::filesystem::path& carpeta);

}  // namespace quendra
