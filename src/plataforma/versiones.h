#pragma once
// The versions an update unpacks beside each other, and the path that always starts the current one.

#include <expected>
#include <filesystem>
#include <string>

namespace quendra {

// Where updates unpack each version ("versiones/<version>") and keep the "actual" link to the one
// that starts: $XDG_DATA_HOME/com.quendra.desktop/versiones (~/.local/share when the variable is
// unset or relative).
std::filesystem::path carpeta_versiones();

// The path a desktop entry should name for a running executable: ".../versiones/actual/<name>" when
// it lies in a version folder of `versiones`, so that the entry follows the next update; else itself.
std::filesystem::path ejecutable_estable(const std::filesystem::path& ejecutable,
                                         const std::filesystem::path& versiones = carpeta_versiones());

// What a desktop entry starts for the application `aplicacion`: the launcher in its folder
// (kNombreLanzador), never the application itself, which would show a link's token to every local
// user while it loads; through the "actual" link when it lies in a version folder.
std::filesystem::path lanzador_de(const std::filesystem::path& aplicacion,
                                  const std::filesystem::path& versiones = carpeta_versiones());

// lanzador_de for this running program.
std::expected<std::filesystem::path, std::string> lanzador_propio();

}  // namespace quendra
