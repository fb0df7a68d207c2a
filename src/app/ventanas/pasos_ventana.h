#pragma once
// Small window steps that several windows' code shares.

#include <functional>

#include "shell/shell.h"

namespace quendra {

// A question window as the application shows it: the title bar keeps only its close button, the
// window comes up in front and its page takes the keyboard.
void mostrar_dialogo(shell::VentanaWeb& ventana);

// Runs `tarea` on the main thread and returns once it has run, or at once when it can no longer run
// (the event loop is gone). From a task only, never from the main thread.
void en_principal_y_esperar(shell::Shell& shell, std::function<void()> tarea);

}  // namespace quendra
