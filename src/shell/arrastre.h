#pragma once
// The native drag of local files out of the application (drag and drop between programs).

#include <QObject>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quendra::shell {

// Drags `rutas` as file addresses, offering the copy action, from the main thread while the mouse
// button is held; `origen` is the drag's source object. Runs the drag's own loop until the drop or
// the cancel: true when the target took the files, false when it refused them or the user let go
// elsewhere. A path that cannot be looked at is the system's error text, and nothing is dragged.
std::expected<bool, std::string> arrastrar_ficheros(QObject* origen, const std::vector<std::filesystem::path>& rutas);

}  // namespace quendra::shell
