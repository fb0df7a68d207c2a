#pragma once
// Small window steps that several windows' code shares.

#include <functional>

#include "shell/shell.h"

namespace quendra {

// A question window as the application shows it: the title bar keeps only its close button, the
// window comes up in front and its page takes the keyboard.
void mostrar_dialogo(shell::VentanaWeb& ventana);

// Runs `tarea` on the main thread and returns once it has run (true), or once it can no longer run
// (false): the event loop has ended, and the step still queued for it is dropped unrun. So the exit,
// which waits for the caller's thread, never waits for a step that waits for the main thread. From a
// task only, never from the main thread.
bool en_principal_y_esperar(shell::Shell& shell, std::function<void()> tarea);

}  // namespace quendra
