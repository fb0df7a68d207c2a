#pragma once
// The application's own package on Linux: a ZIP archive of the application folder, unpacked into
// "versiones/<version>" beside the running one, and the "actual" link that says which version
// starts. The previous version stays for going back.
//
// A kill or a power cut at any moment leaves "actual" naming a whole version: every unpacked file and
// folder reaches the disk before the version takes its name, and the version's name before "actual"
// is switched to it; the folder "actual" names is never renamed. What the killed run leaves under
// its temporary names goes at the next start (limpiar_restos_actualizacion).

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "plataforma/versiones.h"
#include "util/pasos_disco.h"

namespace quendra {

// Where an unpacked version lies, and the folder of the same version it stands in for.
struct VersionDesempaquetada {
    // `versiones`/version, or the temporary folder it was unpacked into where the version's folder
    // was already there and could not be swapped.
    std::filesystem::path carpeta;
    // That folder already there, in the second case (empty otherwise): it goes once "actual" names
    // `carpeta` and its program has started (retirar_version).
    std::filesystem::path sustituida;
    // `carpeta` took the place of a folder of the same version, which is gone (swapped in one step).
    bool intercambiada = false;
};

// Unpacks `zip` into `versiones`/`version`. Entries are regular files and folders under the root
// only: an absolute name, a ".." or "." segment, a backslash, a control character or a link refuses
// the whole package; files with an execute bit in the archive become 0755, the others 0644. The
// package must hold, at its root, the launcher "quendra-link" that every entry starts and the
// application "quendra-dazo" it becomes; both are always made executable.
// The files go to a temporary folder ("." + version + "." + stamp), flushed with every folder in it,
// which then takes the version's name. A folder of that name already there (the current version
// reinstalled) is swapped with it in one step, and goes afterwards under the temporary name; where
// the file system cannot swap, neither folder moves and the version stays in the temporary folder,
// for "actual" to name it. `gancho` is told each step on the disk. `parar`, asked before each entry
// and before the folder takes its name, stops it: what it wrote goes, and it fails.
std::expected<VersionDesempaquetada, std::string> desempaquetar_version(const std::filesystem::path& zip,
                                                                        const std::filesystem::path& versiones,
                                                                        std::string_view version,
                                                                        const GanchoDisco& gancho = {},
                                                                        const std::function<bool()>& parar = {});

// An unpacked version that will not be started after all goes again, unless it stands where a
// folder of the same version stood or "actual" names it.
void quitar_desempaquetada(const std::filesystem::path& versiones, const VersionDesempaquetada& v,
                           const GanchoDisco& gancho = {});

// Points `versiones`/"actual" at the folder `version` (a relative link), replacing the old link in
// one rename that reaches the disk before this returns.
std::expected<void, std::string> cambiar_version_actual(const std::filesystem::path& versiones,
                                                        std::string_view version, const GanchoDisco& gancho = {});

// Removes the version folder `carpeta` of `versiones`, under a temporary name first; never the
// folder "actual" names.
void retirar_version(const std::filesystem::path& versiones, const std::filesystem::path& carpeta,
                     const GanchoDisco& gancho = {});

// What a killed unpacking or switch leaves in `versiones`: hidden names "." + anything + "." + stamp
// whose process has ended, never the folder "actual" names.
void limpiar_restos_versiones(const std::filesystem::path& versiones);

}  // namespace quendra
