#pragma once
// Packing a folder a download filled into a ZIP archive beside it, and removing such a folder.
// Entries: Deflate, dated 1980-01-01 00:00:00, ZIP64 information in every local header, names in
// UTF-8 built from path components ("a/b/c.txt", folders as "a/"), so no entry name can climb out.
// Links are neither followed nor packed. The archive is written under a stamped name of ours
// (".quendra-zip-<pid>-<n>", which the archive writer finishes as that name + ".XXXXXX"), flushed,
// renamed onto the first free "<nombre>.zip", "<nombre> (2).zip", ..., and the folder flushed, all
// before the packed folder goes: a kill or a power cut at any step leaves the folder, or the whole
// archive in its place. A killed packing's leftovers go once its process has ended.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "acciones/aplicacion.h"
#include "acciones/bajar/bajada.h"
#include "plataforma/restos.h"
#include "util/pasos_disco.h"

namespace quendra::bajar {

inline constexpr std::string_view kNombreNoValido = "nombre no valido";
inline constexpr std::string_view kCarpetaAjena = "la carpeta no es de esta bajada";
inline constexpr std::string_view kYaComprimiendo = "la carpeta ya se esta comprimiendo";
inline constexpr std::string_view kYaBorrando = "la carpeta ya se esta borrando";

// False for "", ".", ".." and names holding "/", "\" or ":".
bool nombre_temporal_valido(std::string_view temporal);

// The first of "<nombre>.zip", "<nombre> (2).zip", ... in `destino` under which nothing exists.
std::filesystem::path nombre_zip_libre(const std::filesystem::path& destino, std::string_view nombre);

inline constexpr std::string_view kPrefijoZip = ".quendra-zip-";

// Who left a packing's file in a destination folder: the owner its stamp names, for our archive being
// written and for the writer's own temporary beside it; none for any other name.
std::optional<DuenoNombre> dueno_resto_zip(std::string_view nombre);
// Removes from `destino` what packings of processes that have ended left there.
void limpiar_restos_zip(const std::filesystem::path& destino);

struct TrabajoZip {
    std::filesystem::path destino;
    std::string temporal;
    std::string nombre;  // cleaned
    // Told "zip:colocado" once the archive has its name and before the folder goes (tests hold
    // the packing there); may be empty.
    std::function<void(std::string_view paso)> paso{};
    // Told each step on the disk (tests end the process at one); may be empty.
    GanchoDisco gancho{};
    // Asked between the pieces read: false (the application is closing) stops the packing, which
    // then fails as any other failure does (kCompresionInterrumpida); may be empty.
    std::function<bool()> seguir{};
};

inline constexpr std::string_view kCompresionInterrumpida = "la compresion se interrumpio al cerrar la aplicacion";

// The packing itself (blocking): the archive's path, or the failure's text unchanged.
std::expected<std::string, std::string> comprimir_carpeta_descargada(const TrabajoZip& trabajo);

// The command bodies. Both accept only a folder directly in the download's destination that the
// download itself made (on record since it made it: a folder that was already there never is) and
// refuse while its workers run, or while that folder is being packed or removed. The folder is
// taken for as long as they run, and no run of the download starts meanwhile. Once the folder is
// gone its name leaves the record. A name under which nothing is answers as a missing folder does.
std::expected<std::string, std::string> bajada_comprimir(ColaBajadas& cola, Aplicacion& app, const std::string& id,
                                                         const std::string& temporal, const std::string& nombre);
std::expected<void, std::string> bajada_zip_limpiar(ColaBajadas& cola, const std::string& id,
                                                    const std::string& temporal);

}  // namespace quendra::bajar
