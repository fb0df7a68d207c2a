#pragma once
// Compound files (the container of Word, PowerPoint and Excel 97-2003 documents): open one, then
// read a stream at its root by name. Chains are followed with cycle detection and every read is
// capped, so a damaged or hostile file ends in a failure text or a missing stream, never a hang.
// What the file's tables keep is bounded by its real sectors, whatever its header declares.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

struct DatosCfb;

// An open compound file; cheap to copy.
struct ArchivoCfb {
    std::shared_ptr<const DatosCfb> datos;
};

// A FAT that lists one sector twice is damage that would multiply the table: the file is refused
// with kFatRepetida. A stop request (the application closing) ends every read after it, as if the
// file ended there.
inline constexpr std::string_view kFatRepetida = "la tabla de sectores repite un sector";
std::expected<ArchivoCfb, std::string> abrir_cfb(const std::string& ruta, std::stop_token parada = {});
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

// A stream's bytes by position, read a stretch at a time: a walk over a stream of hundreds of
// megabytes holds one stretch of it, never the stream. Reading on from where the last stretch ends
// takes a large one; a jump elsewhere (a sheet's first record) a small one.
class VentanaFlujo final {
public:
    explicit VentanaFlujo(FlujoCfb flujo) : flujo_(std::move(flujo)), tamano_(flujo_->tamano) {}
    // Bytes already in memory (tests and fuzzing); they must outlive the window.
    explicit VentanaFlujo(std::string_view bytes) : memoria_(bytes), tamano_(bytes.size()) {}
    std::uint64_t tamano() const { return tamano_; }
    // Up to `n` bytes from `desde`: fewer where the stream ends (or the file, or reading was
    // stopped). Valid until the next call.
    std::string_view ver(std::uint64_t desde, std::size_t n);

private:
    std::optional<FlujoCfb> flujo_;
    std::string_view memoria_;
    std::uint64_t tamano_ = 0;
    std::string tramo_;
    std::uint64_t inicio_ = 0;  // of tramo_ in the stream
};

}  // namespace quendra
