#pragma once
// The window-state persistence on the shell: restores a tracked window's saved state when asked,
// notes it whenever the window moves, is resized or is asked to close, and writes every tracked
// window's state to ".window-state.json" when the application leaves its event loop.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "shell/shell.h"

namespace quendra {

// Reads `fichero` (a missing or broken one is an empty start) and starts listening to the shell's
// windows: each tracked window made from then on (see restaurar_al_crear) gets its saved state back
// before it first shows, everything but visibility, which stays its creator's choice. Lives as long
// as the shell. Installing it twice keeps the first.
void instalar_persistencia_ventanas(shell::Shell& shell, std::filesystem::path fichero);

// Applies the saved state of `etiqueta` under `banderas`; false when nothing is saved for it, the
// window does not exist or the persistence is not installed. A saved position where no monitor shows
// the window's title bar is left out (the window keeps its own), and a saved size is made to fit the
// monitor the window lands on (see plan_restauracion). Failures of each step are ignored.
bool restaurar_estado_ventana(shell::Shell& shell, std::string_view etiqueta, std::uint32_t banderas);

// How a save reaches the disk. `ahora`: written before the call returns (closing, a restart).
// `acotada`: a page may ask as often as it likes, and each write (flushed to the disk) costs the
// main thread; the file is written at once when the last write is at least kPausaEscrituras old,
// else once when that pause is over, with everything noted until then.
enum class Escritura { ahora, acotada };
inline constexpr std::chrono::milliseconds kPausaEscrituras{1000};

// Notes every live tracked window under `banderas` and writes the file (a failure is ignored).
void guardar_estados_ventanas(shell::Shell& shell, std::uint32_t banderas, Escritura escritura = Escritura::ahora);

}  // namespace quendra
