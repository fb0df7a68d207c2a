#pragma once
// The page's extra ImageMagick arguments, read the way convert reads them: each option by its name
// (case ignored) with the number of values its "-" or "+" form takes. Only the image settings and
// operators that prepare a page for OCR are admitted; whatever reads or writes a file or runs a
// program is not among them, and no value may name a file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quendra {

// The first argument that is not admitted: an option that is not on the list (or a "+" form it does
// not have), a word where an option should stand (another input), an option without its values, or a
// value that does not fit its option, holds a path separator, starts with "@", carries a coder
// prefix where the option takes free text ("msl:x"), or names an existing file or folder relative to
// `carpeta` (where convert runs). None when every argument is admitted.
std::optional<std::string> argumento_no_admitido(const std::vector<std::string>& argumentos,
                                                 const std::filesystem::path& carpeta);

}  // namespace quendra
