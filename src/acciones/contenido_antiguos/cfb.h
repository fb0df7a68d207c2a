#pragma once
// Compound files (the container of Word, PowerPoint and Excel 97-2003 documents): open one, then
// read a stream at its root by name. Chains are followed with cycle detection and every read is
// capped, so a damaged or hostile file ends in a failure text or a missing stream, never a hang.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

struct DatosCfb;

// An open compound file; cheap to copy.
struct ArchivoCfb {
    std::shared_ptr<const DatosCfb> datos;
};

std::expected<ArchivoCfb, std::string> abrir_cfb(const std::string& ruta);
// The same over bytes already in memory (tests and fuzzing).
std::expected<ArchivoCfb, std::string> abrir_cfb_de_bytes(std::string bytes);

// The bytes of the stream `nombre` at the root (at most LIMITE_DOCUMENTO), or none when it is
// missing or cannot be read.
std::optional<std::string> leer_flujo_cfb(const ArchivoCfb& archivo, std::string_view nombre);

// A stream at the root opened for reading stretches of it on demand, so a reader that needs a few
// parts of a large stream never holds all of it. Its size is what leer_flujo_cfb would give.
struct FlujoCfb {
    // A run of the stream's bytes that lie together in the file.
    struct Tramo {
        std::uint64_t en_flujo;
        std::uint64_t en_fichero;
        std::uint64_t bytes;
    };
    std::shared_ptr<const DatosCfb> datos;
    std::vector<Tramo> tramos;
    std::uint64_t tamano = 0;
    // Up to `n` bytes from `desde` into `destino`; how many there were.
    std::size_t leer(std::uint64_t desde, std::size_t n, char* destino) const;
    // The bytes from `desde` on, at most `n`.
    std::string leer(std::uint64_t desde, std::size_t n) const;
};
std::optional<FlujoCfb> abrir_flujo_cfb(const ArchivoCfb& archivo, std::string_view nombre);

}  // namespace quendra
