#pragma once
// The drag-out generation counter: one process-wide unsigned 64-bit number, changed atomically.
// Every new drag-out and every cancel request add 1; a drag-out whose kept value no longer equals the
// counter when its files are ready was superseded and does not start the native drag.

#include <atomic>
#include <cstdint>

namespace quendra {

std::atomic<std::uint64_t>& contador_arrastre();

// Adds 1 and answers the new value (wraps at 2^64, which only makes an old drag-out look superseded).
inline std::uint64_t avanzar_arrastre() { return contador_arrastre().fetch_add(1) + 1; }

// Whether the drag-out that kept `generacion` is still the current one.
inline bool arrastre_vigente(std::uint64_t generacion) { return contador_arrastre().load() == generacion; }

}  // namespace quendra
