#pragma once
// Opening a ZIP archive from outside with the ZIP reader, after a check of what its reader would
// spend on it. The reader reads the directory of every end record it finds in the archive's tail,
// keeping a few hundred bytes per entry declared and some dozens per extra field; with more than one
// end record whose directory it reads whole, it also reads every entry's local header (quadratic
// time, memory without bound). So an archive whose directories would take more than
// LIMITE_DIRECTORIO_ZIP, or that has more than one such end record, is refused before the reader
// sees it. The check and the reader work on one descriptor: what was checked is what is read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

typedef struct zip zip_t;

namespace quendra {

// The most memory the ZIP reader may take for an archive's directory, as its end records declare
// it: about a hundred thousand entries, far more than any document or package holds.
inline constexpr std::uint64_t LIMITE_DIRECTORIO_ZIP = 33554432;
// What the ZIP reader keeps for each entry besides the entry's own bytes in the directory.
inline constexpr std::uint64_t COSTE_ENTRADA_ZIP = 256;
// The text for an archive past that bound.
inline constexpr std::string_view kDemasiadasEntradas = "el archivo tiene demasiadas entradas";
// The text for an archive with more than one end record the reader would take (a program writes one).
inline constexpr std::string_view kVariosDirectorios = "el archivo tiene mas de un directorio";

// Whatever an archive says, what is unpacked from it never takes more than this on the disk.
inline constexpr std::uint64_t TOPE_DESEMPAQUETADO_ZIP = std::uint64_t{2} << 30;

// Why the archive open as `fd` (of `tamano` bytes) would be refused, if it would.
std::optional<std::string_view> rechazo_directorio_zip(int fd, std::uint64_t tamano);

struct FalloZip {
    bool del_sistema = false;  // the file could not be opened at all; else the archive was refused
    std::string texto;         // the system's text, kDemasiadasEntradas/kVariosDirectorios or the reader's
};

// An archive open for reading.
struct ZipAbierto {
    zip_t* zip = nullptr;      // the caller's, to zip_discard or zip_close
    std::uint64_t tamano = 0;  // the file's size when it was checked
};

// `ruta` opened read-only and close-on-exec, checked as above, then given to the ZIP reader with `banderas` (ZIP_RDONLY always, ZIP_CHECKCONS allowed).
std::expected<ZipAbierto, FalloZip> abrir_zip_lectura(const std::filesystem::path& ruta, int banderas = 0);

}  // namespace quendra
