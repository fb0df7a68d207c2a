#pragma once
// Confirmation windows "confirmar-<n>": the question on the local page confirmar.html, the answer as
// the event "confirmar-respuesta-<n>". Only that window, showing our local page, can answer it: an
// event of that name from any other window or origin is ignored, so a server page cannot answer a
// question for the user. Closing the window without an answer counts as no.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace quendra {

struct Confirmaciones {
    shell::Shell& shell;
    std::atomic<std::uint64_t> contador{0};  // the first confirmation of a run is 1
};

std::shared_ptr<Confirmaciones> crear_confirmaciones(shell::Shell& shell);

// Main thread: opens the window and calls `fin` once with the result (see consulta_confirmar.h: a
// window with one button, no `no`, always gives true). A window that cannot be built gives its
// result at once. Answers the number n of this confirmation.
std::uint64_t iniciar_confirmacion(const std::shared_ptr<Confirmaciones>& c, std::string titulo, std::string texto,
                                   std::string si, std::optional<std::string> no, std::function<void(bool)> fin);

// From a task (never the main thread, which it would block): waits for the user's answer.
bool confirmar(const std::shared_ptr<Confirmaciones>& c, std::string titulo, std::string texto, std::string si,
               std::optional<std::string> no);

}  // namespace quendra
