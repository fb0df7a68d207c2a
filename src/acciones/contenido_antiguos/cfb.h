#pragma once
// Compound files (the container of Word, PowerPoint and Excel 97-2003 documents): open one, then
// read a stream at its root by name. Chains are followed with cycle detection and every read is
// capped, so a damaged or hostile file ends in a failure text or a missing stream, never a hang.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace quendra
