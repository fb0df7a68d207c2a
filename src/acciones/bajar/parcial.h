#pragma once
// The partial file of one file: the name a worker writes it under (held against every other worker
// of the queue), and the write-back of its bytes as they arrive.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "acciones/bajar/bajada.h"

namespace quendra::bajar {

// The partial file one worker holds for one file: no other worker writes it meanwhile.
class Reclamo {
public:
    explicit Reclamo(ColaBajadas& cola) : cola_(cola) {}
    ~Reclamo() { soltar(); }
    Reclamo(const Reclamo&) = delete;
    Reclamo& operator=(const Reclamo&) = delete;

    // False when another worker holds it.
    bool tomar(const std::filesystem::path& ruta);
    void soltar();
    const std::filesystem::path& ruta() const { return ruta_; }

private:
    ColaBajadas& cola_;
    std::filesystem::path ruta_;
};

// The partial file of this file: its recorded one when nobody else holds it, else the usual name
// or, when that one is another file's (two names that clean alike, two downloads into one
// folder), "name~2.qebpart" and on. Answers whether the file was on record (so may be resumed).
bool elegir_parcial(ColaBajadas& cola, const Bajada& b, std::uint64_t indice,
                    const std::optional<ParcialRegistrado>& registro, const std::filesystem::path& destino,
                    Reclamo& reclamo);

// Write-back of a partial file started as its bytes arrive, one window at a time, waiting for the
// window before: the flush before the file counts as saved then finds little left to write, and a
// transfer never holds more than two windows of unwritten data. Every so many bytes the data is
// flushed outright (the write-back alone does not make it durable): a resume after a power cut
// trusts no more than that length. Each call answers 0 or the error number: the kernel tells a
// failed write-back once, so an error ignored here would never be seen by a later flush.
class Volcado {
public:
    static constexpr off_t kVentana = 8 << 20;

    void empezar(int fd, std::uint64_t desde, std::uint64_t cada);
    int escrito(std::size_t n);
    // Everything written so far, on the disk.
    int asentar();
    // The rest's write-back, once the body has ended.
    int terminar() const;
    std::uint64_t asentado() const { return static_cast<std::uint64_t>(asentado_); }
    std::uint64_t lanzado() const { return static_cast<std::uint64_t>(lanzado_); }

private:
    int fd_ = -1;
    off_t hecho_ = 0;
    off_t lanzado_ = 0;
    off_t esperado_ = 0;
    off_t asentado_ = 0;
    off_t cada_ = 1;
};

}  // namespace quendra::bajar
