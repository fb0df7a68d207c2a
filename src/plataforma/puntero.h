#pragma once
// The mouse pointer as the desktop tells it: whether its left button is held, and the folder shown
// where it points. Both ask the display each time; neither fails loudly.

#include <filesystem>
#include <optional>

namespace quendra {

// Whether the left (primary) mouse button is down at this moment; false when the display cannot
// tell (there is none).
bool boton_izquierdo_pulsado();

// The folder the window under the pointer shows: the desktop folder over the desktop, a file
// manager's folder where it tells it unambiguously; none over anything else, or when the display
// cannot tell. The folder is not checked for existence here.
std::optional<std::filesystem::path> carpeta_bajo_puntero();

}  // namespace quendra
