#pragma once
// The clipboard's file list for the page: every copied file, and every file below a copied folder,
// with paths relative to what was copied, the folders met, the empty ones, and whether the list was
// cut at its limit. Copied items are added to the pages' file scope. A copied item that is a link
// counts as what it leads to; links inside a copied folder are left out (never followed), and each
// folder is expanded once per copied item, so that a mount loop ends too.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "acciones/aplicacion.h"
#include "registros/resultados.h"

namespace quendra {

// The list stops growing at this many files.
inline constexpr std::size_t kLimiteFicherosPortapapeles = 20000;

using AnadirAmbito = std::function<void(const std::filesystem::path& ruta, bool recursivo)>;

// Folders already expanded for one copied item, by device and inode.
using CarpetasVistas = std::set<std::pair<unsigned long, unsigned long>>;

// The answer for the clipboard's paths, in their order. `anadir_ambito` may be empty.
ListaPortapapeles leer_ficheros_portapapeles(const std::vector<std::filesystem::path>& rutas,
                                             const AnadirAmbito& anadir_ambito);

// Appends the files below `ruta` (named `rel` in the answer) and counts its sub-folders; records it in
// `vacias` when it has no entry at all; sets `truncado` at the limit.
void listar_carpeta_portapapeles(const std::filesystem::path& ruta, const std::string& rel, ListaPortapapeles& lista,
                                 CarpetasVistas& vistas);

// Body of `portapapeles_ficheros`: the list of the system clipboard; empty without windows. Never an
// error.
std::expected<ListaPortapapeles, std::string> portapapeles_ficheros(Aplicacion& app);

}  // namespace quendra
