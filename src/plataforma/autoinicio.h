#pragma once
// The operating system's entry that starts this program, without arguments, when the user logs in.

#include <expected>
#include <filesystem>
#include <string>

namespace quendra {

std::expected<void, std::string> activar_autoinicio();
// Removing an entry that is not there is not an error.
std::expected<void, std::string> desactivar_autoinicio();
// Whether the entry is there and enabled.
std::expected<bool, std::string> autoinicio_activo();

// The file that holds the entry (on Linux "<identifier>.desktop" in the XDG autostart folder).
std::filesystem::path fichero_autoinicio();

}  // namespace quendra
