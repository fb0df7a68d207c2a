#pragma once
// Which local documents a page may have read by path (zone text, zone OCR): the files and folders it
// was handed (the pages' file scope), the application's own working folders, and the files the
// download queue saved. Anything else answers as a missing file does, so that the answer tells the
// page nothing about the paths it was not given.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/lectura/documento.h"
#include "acciones/lectura/zonas.h"

namespace quendra {

class Aplicacion;
namespace bajar {
struct ColaBajadas;
}

struct AdmisionDocumentos {
    // The pages' file scope: whether an absolute, lexically normal path is in it. Empty: nothing is.
    std::function<bool(const std::filesystem::path&)> ambito;
    // Folders of our own: everything below them may be read.
    std::vector<std::filesystem::path> carpetas;
    // Whether a real path (every link resolved) is a file the download queue saved. Empty: none is.
    std::function<bool(const std::filesystem::path&)> guardado;
    // Runs between the check and the open (tests put a link in the file's place there).
    std::function<void()> tras_comprobar;
};

// The document opened for reading when `ruta` is an absolute path to a regular file the page may
// read: its real path (every link resolved) is judged, then that real path is opened once with no
// link followed, so that a link put in its place or above it after the check is refused instead of
// read (a path through a link that stood before the call still works: the real path has none).
// `ruta` of the answer is the real path. kDocumentoNoExiste otherwise, also for a relative path, a
// folder or a missing file.
std::expected<DocumentoLectura, std::string> admitir_documento(std::string_view ruta,
                                                              const AdmisionDocumentos& admision);

// Whether `real` (a real path) is a file `cola` saved under the name the page listed: its relative
// path under the download's destination, with the file saved there (not skipped, failed, pending, or
// saved under a copy name, where the listed name is the person's own file).
bool guardado_por_la_cola(bajar::ColaBajadas& cola, const std::filesystem::path& real);

// The application's: its file scope, its per-user temporary base (open-document copies and every
// working folder), and the process's download queue.
AdmisionDocumentos admision_documentos(Aplicacion& app);

}  // namespace quendra
