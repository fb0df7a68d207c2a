#pragma once
// Process-wide drag-out state.
// The generation counter: one unsigned 64-bit number, changed atomically. Every new drag-out and
// every cancel request add 1; a drag-out whose kept value no longer equals the counter when its files
// are ready was superseded and does not start the native drag.
// The files this run downloaded for drags: a later drag reuses a file only when it is one of them,
// of the same server and still as it was placed.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "plataforma/identidad.h"

namespace quendra {

std::atomic<std::uint64_t>& contador_arrastre();

// Adds 1 and answers the new value (wraps at 2^64, which only makes an old drag-out look superseded).
inline std::uint64_t avanzar_arrastre() { return contador_arrastre().fetch_add(1) + 1; }

// Whether the drag-out that kept `generacion` is still the current one.
inline bool arrastre_vigente(std::uint64_t generacion) { return contador_arrastre().load() == generacion; }

// A drag file as it was placed: the server it came from, and the file's version (its identity, size
// and last write), which changes when anything else puts a file at its name or rewrites it.
struct FicheroArrastrado {
    std::string servidor;
    VersionFichero version;
    bool operator==(const FicheroArrastrado&) const = default;
};

// Records what was just placed at `ruta`, replacing what was recorded there before.
void anotar_fichero_arrastrado(const std::filesystem::path& ruta, FicheroArrastrado fichero);

// What this run last placed at `ruta`, if anything.
std::optional<FicheroArrastrado> fichero_arrastrado(const std::filesystem::path& ruta);

}  // namespace quendra
