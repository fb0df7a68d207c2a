#pragma once
// The versions an update unpacks beside each other, and the path that always starts the current one.

#include <filesystem>

namespace quendra {

// Where updates unpack each version ("versiones/<version>") and keep the "actual" link to the one
// that starts: $XDG_DATA_HOME/com.quendra.desktop/versiones (~/.local/share when the variable is
// unset or relative).
std::filesystem::path carpeta_versiones();

// The path a desktop entry should name for a running executable: ".../versiones/actual/<name>" when
// it lies in a version folder of `versiones`, so that the entry follows the next update; else itself.
std::filesystem::path ejecutable_estable(const std::filesystem::path& ejecutable,
                                         const std::filesystem::path& versiones = carpeta_versiones());

}  // namespace quendra
