#pragma once
// What the folder upload, the file chooser and the clipboard list ask of the window side. The shell's
// window code fills it once at setup; a handle without windows has none. Every step may be called from
// any thread and carries itself to the main thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quendra {

// A folder or file picker's answer: the chosen path, or none when the user cancelled.
using AlElegir = std::function<void(std::optional<std::filesystem::path>)>;

struct PasosVentanaSubir {
    // The folder picker, titled `titulo`; `fin` is called once, on the main thread.
    std::function<void(std::string titulo, AlElegir fin)> elegir_carpeta;
    // The picker of one existing file, untitled; `fin` is called once, on the main thread.
    std::function<void(AlElegir fin)> elegir_fichero;
    // The same, showing only the files a name filter lists, written as the toolkit reads it
    // ("Certificados (.pfx, .p12) (*.pfx *.p12)": the last parentheses hold the patterns, which the
    // picker does not show).
    std::function<void(std::string filtro, AlElegir fin)> elegir_fichero_filtrado;
    // The progress window "subir": created (360 by 84, bottom right, not focused) unless it exists.
    std::function<void()> crear_ventana;
    // When the window exists: its inner size in logical pixels, placed again at the bottom right,
    // focused when `enfocar`.
    std::function<void(int ancho, int alto, bool enfocar)> ajustar_ventana;
    // After `espera`, closes the window when `cerrar` still answers true then.
    std::function<void(std::chrono::milliseconds espera, std::function<bool()> cerrar)> cerrar_ventana;
    // The local paths of the clipboard's file list, in its order (empty when it holds none). Blocks the
    // caller until the main thread has read it; from a task only.
    std::function<std::vector<std::filesystem::path>()> leer_portapapeles;
    // Lets the pages load `ruta` (a file, or a folder with everything below it when `recursivo`).
    std::function<void(const std::filesystem::path& ruta, bool recursivo)> anadir_ambito;
};

}  // namespace quendra
