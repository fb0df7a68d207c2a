#pragma once
// Handing a file to the program the desktop associates with its type, as a double click in the file
// manager would, and starting programs that must outlive us without being waited for.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quendra {

// Starts `programa` (a path, or a name looked up in PATH) with `argumentos` as a process of its own:
// a new session, standard streams on the null device, no descriptor of ours inherited, reaped by
// the system rather than by us. Returns once the program has been started (or has failed to be);
// it is never waited for. The error is the system's text when it could not be started.
std::expected<void, std::string> lanzar_desacoplado(const std::string& programa,
                                                    const std::vector<std::string>& argumentos);

// Opens `fichero` with the desktop's default application for its type. Success means the hand-over
// was started; whether the desktop then finds a program for the type is the desktop's business.
std::expected<void, std::string> abrir_con_programa_asociado(const std::filesystem::path& fichero);

}  // namespace quendra
