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
// the ordinary temporary file system, not on a small memory one. Its expected name
// ("quendra-<uid>") can be taken first by another local user; then a private folder of our own is
// made beside it instead, kept for the rest of the process, and the start-up log says so; its name
// carries the process's owner mark ("quendra-<uid>-<mark>-XXXXXX", marca_proceso).
std::expected<std::filesystem::path, std::string> base_temporal();

// At start-up: the private bases that runs now ended made beside the usual one, with all they hold.
// Only a folder that is ours (owned by this user, mode 0700, not a link) whose mark names an ended
// process goes; how many went.
std::size_t limpiar_bases_temporales_antiguas();
// The same in the temporary root `raiz`, for the user `uid`.
std::size_t limpiar_bases_temporales_antiguas(const std::filesystem::path& raiz, unsigned uid);

// The folder of the single-instance files: "instancia" in the application folder, the same for
// every launch on this configuration whatever its environment (a desktop session, cron, su, ssh)
// and out of other users' reach. Never the session's runtime folder, which not every launch has,
// nor the temporary base, whose replacement changes from run to run. Created if missing (mode 0700);
// anything else under its name in this user's application folder (a link, a file, another user's
// folder) is put aside and the folder made anew.
std::expected<std::filesystem::path, std::string> carpeta_instancia();

// The user's Downloads folder.
std::filesystem::path carpeta_descargas();

// The user's desktop folder (the one the desktop shows); not necessarily existing.
std::filesystem::path carpeta_escritorio();

// The user's home folder.
std::filesystem::path carpeta_personal();

}  // namespace quendra
