#pragma once
// The partial file of one file: the name a worker writes it under (held against every other worker
// of the queue), and the write-back of its bytes as they arrive.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "acciones/bajar/bajada.h"
#include "util/descriptor.h"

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

// The n-th name a partial file of `destino` may take: "name.qebpart", then "name~2.qebpart" and on.
std::filesystem::path nombre_parcial(const std::filesystem::path& destino, unsigned n);

// Whether an entry of a download in the queue may be saved under `ruta`: its own name, or a copy
// name ("stem (n).ext") beside it.
bool nombre_de_alguna_entrada(ColaBajadas& cola, const std::filesystem::path& ruta);
// Whether `ruta` is a partial file that a worker of the queue writes now, or that a download has on
// record: nobody's file yet, neither to be skipped nor replaced as the person's.
bool parcial_en_curso(ColaBajadas& cola, const std::filesystem::path& ruta);

// The partial file of this file, in its open folder `carpeta`: its recorded one when nobody else
// holds it and the file there (if any) is the one recorded, else the usual name or "name~2.qebpart"
// and on, the first that no other worker holds, no other file has on record, no entry of a queued
// download can be saved under, and where nothing is but this file's own (marked `marca`). Answers
// whether it may be resumed (its record describes the file under that name); `propio` gets what the
// file under that name is (identidad_en) when it is this file's own, else nothing.
bool elegir_parcial(ColaBajadas& cola, const Bajada& b, std::uint64_t indice,
                    const std::optional<ParcialRegistrado>& registro, const std::filesystem::path& destino,
                    int carpeta, const std::string& marca, Reclamo& reclamo, std::string& propio);

// Makes the partial file `nombre` in the open folder `carpeta`, never over anything there. Where the
// file system makes files without a name, `preparar` gets the new file before it has one (what it is
// and its mark go on record first), then `despejar` runs and the file takes the name; elsewhere
// `despejar` runs, the file is made under its name, and `preparar` gets it then. Answers the file,
// open for writing; or the failure of `preparar` (its text), or the system's error number (EEXIST:
// something else holds the name).
std::expected<Descriptor, std::variant<int, std::string>> crear_parcial(
    int carpeta, const std::string& nombre, const std::function<std::expected<void, std::string>(int fd)>& preparar,
    const std::function<void()>& despejar);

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
