#pragma once
// Confirmation windows "confirmar-<n>": the question on the local page confirmar.html, the answer as
// the event "confirmar-respuesta-<n>". Only that window, showing our local page, can answer it: an
// event of that name from any other window or origin is ignored, so a server page cannot answer a
// question for the user. Closing the window without an answer counts as no.
//
// Nobody waits for the user on a thread: the answer comes to a continuation on the main thread, so
// open questions hold no pool thread, and closing the application answers every one of them no.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace quendra {

// The confirmations of one shell. Numbers come from one process-wide counter, so a label or an
// answer event is never reused within a run.
struct Confirmaciones {
    shell::Shell& shell;
    // The open questions by number, each with the way to end it with "no" (main thread only).
    std::map<std::uint64_t, std::function<void()>> abiertas;
};

// Once per shell. When the application is about to quit, every open question is answered no.
std::shared_ptr<Confirmaciones> crear_confirmaciones(shell::Shell& shell);

// Main thread: opens the window and calls `fin` once, on the main thread, with the result (see
// consulta_confirmar.h: a window with one button, no `no`, gives true once the person pressed it or
// closed it; the application closing, which takes the window, gives false). A window that cannot be
// built gives false at once. Answers the number n of this confirmation.
std::uint64_t iniciar_confirmacion(const std::shared_ptr<Confirmaciones>& c, std::string titulo, std::string texto,
                                   std::string si, std::optional<std::string> no, std::function<void(bool)> fin);

// Any thread; returns at once. `fin` (may be empty) gets the answer on the main thread, exactly
// once; when the question cannot be put (the event loop is gone) or is dropped unasked, the answer
// is no, given where that happens.
void confirmar(const std::shared_ptr<Confirmaciones>& c, std::string titulo, std::string texto, std::string si,
               std::optional<std::string> no, std::function<void(bool)> fin);

// Ends every open question with no, closing its window (the application is quitting).
void responder_no_a_todas(Confirmaciones& c);

}  // namespace quendra
