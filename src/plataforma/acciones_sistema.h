#pragma once
// Small hand-overs to the desktop: an address to the user's browser, a remote-desktop session, a
// saved file shown in the file manager, and a new file that never replaces anything.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quendra {

// Hands `url` (already checked and normalised by the caller) to the desktop's launcher for the
// default browser and waits for the launcher to report. The error is the launcher's own text.
std::expected<void, std::string> abrir_en_navegador(const std::string& url);

// Starts the remote-desktop client with the one argument "/v:" + `destino`, without waiting for it.
// The error is the system's text when it cannot be started.
std::expected<void, std::string> lanzar_escritorio_remoto(const std::string& destino);

// Shows `fichero` selected in the file manager (the freedesktop FileManager1 interface), or opens
// its folder when no file manager answers that interface. Blocks for a few seconds at most.
std::expected<void, std::string> mostrar_en_gestor_ficheros(const std::filesystem::path& fichero);

// Creates `ruta` and writes `datos` into it; never opens what is already there, a dangling link
// included. `ya_existe` tells the caller to try another name.
struct ErrorFicheroNuevo {
    bool ya_existe = false;
    std::string texto;  // the system's text
};
std::expected<void, ErrorFicheroNuevo> crear_fichero_nuevo(const std::filesystem::path& ruta,
                                                           std::span<const std::uint8_t> datos);

}  // namespace quendra
