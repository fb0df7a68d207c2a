#pragma once
// Shared by the text-extraction tests: fixture paths, readable outcomes, stand-in programs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "acciones/contenido/extraccion.h"

namespace quendra::pruebas {

inline std::string fixture(const std::string& nombre) {
    return (std::filesystem::path(QUENDRA_DIR_PRUEBAS) / "fixtures" / nombre).string();
}

// An executable shell script at `ruta`.
void escribir_programa(const std::filesystem::path& ruta, const std::string& cuerpo);

// Locators that find only what is given.
LocalizadoresPdftotext solo_programas(std::optional<std::string> xpdf, std::optional<std::string> poppler);

// One entry's bytes as a ZIP stores them: raw deflate (or stored, when `deflactada` is false), with
// the CRC and size of what they inflate to.
struct ParteZip {
    std::string bytes;
    bool deflactada = false;
    std::uint32_t crc = 0;
    std::uint64_t tamano = 0;
};
// `cabeza`, `relleno` over and over to `bytes` bytes in all, then `cola`, deflated a piece at a time
// (never held whole): a part of hundreds of megabytes that takes a few hundred kilobytes.
ParteZip parte_deflactada(std::string_view cabeza, std::string_view relleno, std::uint64_t bytes, std::string_view cola);
ParteZip parte_guardada(std::string bytes);

// What escribir_zip may add to a plain archive: extra fields in every entry's local header and in
// its directory entry, ZIP64 end records whatever the count, the end records written more than once.
struct DetallesZip {
    std::string campos_locales;
    std::string campos_centrales;
    bool zip64 = false;
    int finales = 1;
};

// A ZIP archive written by hand, entry `i` of `n` named `nombre(i)` with the bytes of `parte(i)`
// (which may give the same part again and again), with ZIP64 end records when the entries pass
// 65535: an archive of a million entries is written in seconds.
void escribir_zip(const std::filesystem::path& ruta, std::uint64_t n, const std::function<std::string(std::uint64_t)>& nombre,
                  const std::function<const ParteZip&(std::uint64_t)>& parte, const DetallesZip& detalles = {});

// A copy at `destino` of the ZIP archive `origen` whose entry `nombre` has one byte of its stored
// data changed, in the middle: the entry is still listed, and reading it fails (its checksum, or its
// compressed data).
void copiar_con_parte_danada(const std::filesystem::path& origen, std::string_view nombre,
                             const std::filesystem::path& destino);

}  // namespace quendra::pruebas

namespace quendra {

// Readable failures: the variant's alternative and its text (cut when long).
void PrintTo(const ResultadoExtraccion& r, std::ostream* os);

}  // namespace quendra
