#pragma once
// Desktop entry files (the freedesktop format the autostart entry uses on Linux).

#include <expected>
#include <filesystem>
#include <string>

#include "plataforma/autoinicio.h"

namespace quendra {

// The value of an "Exec=" key that runs `programa` with no arguments: the path quoted, with the
// quoting escapes and then the string escapes of the format, and "%" doubled so it is never taken
// for a field code. A path with a line break or a control character cannot be written.
std::expected<std::string, std::string> valor_exec_escritorio(const std::filesystem::path& programa);

}  // namespace quendra
