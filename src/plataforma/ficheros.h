#pragma once
// Whole small files: read into memory with every failure as a value, and written so that they
// survive a crash (under a temporary name beside the target, flushed to disk and renamed over it, so
// a reader sees either the old file or the new one, never half).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quendra {

// The file's bytes. The error is the operating system's text (a folder in its place included).
std::expected<std::string, std::string> leer_fichero_entero(const std::filesystem::path& ruta);
// The bytes of an open file from its start to its end, whatever its position; it stays open.
std::expected<std::string, std::string> leer_descriptor_entero(int fd);

// Replaces `destino` with `contenido`. The error is the operating system's text of the step that
// failed; the target is then left as it was and no temporary file stays behind.
std::expected<void, std::string> escribir_fichero_atomico(const std::filesystem::path& destino,
                                                          std::string_view contenido);

}  // namespace quendra
