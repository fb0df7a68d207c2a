#pragma once
// Whole small files: read into memory with every failure as a value, and written so that they
// survive a crash (under a temporary name beside the target, flushed to disk and renamed over it, so
// a reader sees either the old file or the new one, never half).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "util/pasos_disco.h"

namespace quendra {

// The file's bytes. The error is the operating system's text (a folder in its place included).
std::expected<std::string, std::string> leer_fichero_entero(const std::filesystem::path& ruta);
// Far beyond any settings, geometry or state file the application writes for itself.
inline constexpr std::size_t kMaximoFicheroPequeno = std::size_t{1} << 20;
// The bytes of one of the application's own small files (settings, window geometry): only a regular
// file of at most `maximo` bytes. A larger one, or anything else under the name (a FIFO, a device, a
// folder), is an error, found without reading it whole and without ever waiting on it.
std::expected<std::string, std::string> leer_fichero_pequeno(const std::filesystem::path& ruta,
                                                             std::size_t maximo = kMaximoFicheroPequeno);
// The bytes of an open file from its start to its end, whatever its position; it stays open.
std::expected<std::string, std::string> leer_descriptor_entero(int fd);

// Replaces `destino` with `contenido`, through a temporary file beside it (temporal_junto: `destino`
// + ".tmp-" + this process's stamp). The error is the operating system's text of the step that
// failed; the target is then left as it was and no temporary file stays behind, except when the
// last step, the flush of its folder, fails: the new text is then in place, but may not survive a
// power cut. `gancho` is told each step on the disk.
std::expected<void, std::string> escribir_fichero_atomico(const std::filesystem::path& destino,
                                                          std::string_view contenido, const GanchoDisco& gancho = {});

// Flushes each folder's entries to the disk, deepest first, so that the names made in them survive a
// power cut (a file system that cannot flush a folder keeps its entries its own way). The error is
// the operating system's text.
std::expected<void, std::string> sincronizar_carpetas(const std::set<std::filesystem::path>& carpetas,
                                                      const GanchoDisco& gancho = {});

// Removes the file `ruta` (never a folder, never through a link: a link under the name is removed
// itself) and flushes its folder, so that a record whose absence says something does not come back
// after a power cut. A name that is already gone, or whose folder is, is no error.
std::expected<void, std::string> borrar_fichero_duradero(const std::filesystem::path& ruta,
                                                         const GanchoDisco& gancho = {});

// At start-up: the temporary files beside `destino` that a killed writer left (its own name +
// ".tmp-" + a stamp only, this version's or an earlier one's, never another name), once the process
// that wrote each has ended.
void limpiar_temporales_atomicos(const std::filesystem::path& destino);

}  // namespace quendra
