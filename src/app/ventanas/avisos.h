#pragma once
// Short notices in the hidden window "aviso": the page gets the text, the window is put at the bottom
// right of the primary monitor without taking the focus, shown, and hidden 2 s after the latest
// notice (a newer notice restarts the wait).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace quendra {

inline constexpr std::string_view kVentanaAviso = "aviso";
inline constexpr std::chrono::seconds kEsperaAviso{2};

// Runs `tarea` on the main thread once `espera` has passed. A Qt timer by default; tests step it.
using ProgramarEspera = std::function<void(std::chrono::milliseconds espera, std::function<void()> tarea)>;

struct Avisos {
    shell::Shell& shell;
    ProgramarEspera programar;
    // One per notice shown; only the hide task of the latest one hides the window.
    std::atomic<std::uint64_t> generacion{0};
};

std::shared_ptr<Avisos> crear_avisos(shell::Shell& shell, ProgramarEspera programar = {});

// The hidden notice window, 340 x 62, frameless, on top, off the taskbar, never focused.
std::expected<void, std::string> crear_ventana_aviso(shell::Shell& shell);

// A small window of the notice kind, built hidden (the caller places and shows it): no frame, on top
// of other windows, out of the taskbar, not resizable, not taking the focus when shown.
shell::OpcionesVentana opciones_ventana_pequena(std::string etiqueta, std::string url, std::string titulo, int ancho,
                                                int alto);

// Any thread; returns at once. Without the window "aviso" the notice is dropped.
void mostrar_aviso(const std::shared_ptr<Avisos>& avisos, std::string titulo, std::string texto, std::string ext);

// Main thread. Moves the window to the bottom right of the primary monitor (see colocacion.h);
// `enfocar` also gives it the focus. Without a monitor or a size, nothing moves.
void colocar_abajo_derecha(shell::Shell& shell, std::string_view etiqueta, bool enfocar);

}  // namespace quendra
