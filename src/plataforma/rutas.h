#pragma once
// Where the application keeps its files, and the per-user base of its temporary folders.

#include <expected>
#include <filesystem>
#include <string>

namespace quendra {

inline constexpr const char* kIdentificadorAplicacion = "com.quendra.desktop";

// The application folder ("config.json", "arranque.log", "bajadas", ...); not created here.
std::filesystem::path carpeta_aplicacion();

// The application folder, created if missing.
std::expected<std::filesystem::path, std::string> asegurar_carpeta_aplicacion();

// The per-user base of every temporary folder of the application: owned by this user, mode 0700,
// never a symbolic link, created if missing. Large documents are written under it, so it lies on
// the ordinary temporary file system, not on a small memory one.
std::expected<std::filesystem::path, std::string> base_temporal();

// The user's Downloads folder.
std::filesystem::path carpeta_descargas();

// The user's home folder.
std::filesystem::path carpeta_personal();

}  // namespace quendra
