#pragma once
// The application's own package on Linux: a ZIP archive of the application folder, unpacked into
// "versiones/<version>" beside the running one, and the "actual" link that says which version
// starts. The previous version stays for going back.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "plataforma/versiones.h"

namespace quendra {

// Unpacks `zip` into `versiones`/`version` (replacing a folder of that name). Entries are regular
// files and folders under the root only: an absolute name, a ".." or "." segment, a backslash, a
// control character or a link refuses the whole package; files with an execute bit in the archive
// become 0755, the others 0644. The package must hold the program "quendra-link" at its root, which is
// always made executable.
// Nothing is left half-made: the files go to a temporary folder renamed into place at the end.
std::expected<std::filesystem::path, std::string> desempaquetar_version(const std::filesystem::path& zip,
                                                                       const std::filesystem::path& versiones,
                                                                       std::string_view version);

// Points `versiones`/"actual" at `version` (a relative link), replacing the old link in one rename.
std::expected<void, std::string> cambiar_version_actual(const std::filesystem::path& versiones,
                                                        std::string_view version);

}  // namespace quendra
