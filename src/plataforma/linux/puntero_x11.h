#pragma once
// How a window under the pointer is read as a folder on X11: the decision, apart from the display,
// so that it can be checked with made-up windows.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quendra::x11 {

// What the display says about the window under the pointer.
struct VentanaBajoPuntero {
    bool escritorio = false;  // the root window itself, or a window of type _NET_WM_WINDOW_TYPE_DESKTOP
    std::string clase;        // the class part of WM_CLASS
    std::string titulo;       // _NET_WM_NAME, else WM_NAME
};

// The folder of `v`: `escritorio` for the desktop. A file manager's window gives a folder only when
// it can show the full path as its title and does: the title is the absolute path, alone or followed
// by " - " or " — " and the program's name. When both readings of a title name existing folders it is
// ambiguous and gives none, as does every other window. `es_carpeta` tells whether a path is a folder.
std::optional<std::filesystem::path> carpeta_de_ventana(const VentanaBajoPuntero& v,
                                                        const std::filesystem::path& escritorio,
                                                        const std::function<bool(const std::filesystem::path&)>& es_carpeta);

}  // namespace quendra::x11
