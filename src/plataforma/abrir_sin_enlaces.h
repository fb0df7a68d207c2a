#pragma once
// Opening a file that was checked by its real path, so that what is opened is what was checked:
// no symbolic link is followed anywhere on the way, and a link swapped in after the check (for the
// file or for any folder above it) makes the open fail instead of leading elsewhere.

#include <expected>
#include <filesystem>
#include <system_error>

namespace quendra {

// Opens `ruta` (absolute) read-only, close-on-exec and non-blocking (so that a FIFO put in a file's
// place cannot hang the caller; regular files ignore the flag), following no link in any of its
// components. The caller owns the descriptor. A link on the way fails with
// `std::errc::too_many_symbolic_link_levels`, a relative path or one holding "." or ".." with
// `std::errc::invalid_argument`; other failures carry the system's error.
std::expected<int, std::error_code> abrir_lectura_sin_enlaces(const std::filesystem::path& ruta);

// The same, one component at a time, each opened without following a link: what
// abrir_lectura_sin_enlaces falls back to where the system cannot resolve a whole path that way.
std::expected<int, std::error_code> abrir_lectura_sin_enlaces_por_componentes(const std::filesystem::path& ruta);

// Opens `relativa` below the folder open as `carpeta`, the same way: no link followed, neither on
// the way nor at the end, and nothing outside that folder reached. What was walked from a folder's
// descriptor is read again from it, whatever has become of the folder's path meanwhile. An absolute
// or empty path, or one holding "." or "..", fails with `std::errc::invalid_argument`.
std::expected<int, std::error_code> abrir_lectura_bajo(int carpeta, const std::filesystem::path& relativa);
std::expected<int, std::error_code> abrir_lectura_bajo_por_componentes(int carpeta,
                                                                       const std::filesystem::path& relativa);

}  // namespace quendra
