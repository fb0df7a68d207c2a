#pragma once
// Small hand-overs to the desktop: an address to the user's browser, a remote-desktop session, a
// saved file shown in the file manager, and a new file that never replaces anything.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/pasos_disco.h"

namespace quendra {

// Hands `url` (already checked and normalised by the caller) to the desktop's launcher for the
// default browser and waits for the launcher to report. The error is the launcher's own text. A
// stop request (the application closing) ends the launcher and the wait.
std::expected<void, std::string> abrir_en_navegador(const std::string& url, std::stop_token parada = {});

// Starts the remote-desktop client with the one argument "/v:" + `destino`, without waiting for it.
// The error is the system's text when it cannot be started.
std::expected<void, std::string> lanzar_escritorio_remoto(const std::string& destino);

// Shows `fichero` selected in the file manager (the freedesktop FileManager1 interface), or opens
// its folder when no file manager answers that interface. Blocks for a few seconds at most, and not
// past a stop request.
std::expected<void, std::string> mostrar_en_gestor_ficheros(const std::filesystem::path& fichero,
                                                            std::stop_token parada = {});

// Saves `datos` as a new file in `carpeta` under the first of `nombre(1)`, `nombre(2)`, ... that
// nothing there takes, and answers that name. Nothing there is ever replaced or written through, a
// link included. The file is written unnamed (O_TMPFILE) or, where the file system cannot, under a
// hidden temporary name (kPrefijoGuardado + stamp, sello_nuevo), flushed, and only then linked under its
// name, which it takes whole or not at all; the folder is flushed before this answers. The error is
// the system's text.
struct OpcionesGuardado {
    bool sin_anonimo = false;  // the hidden temporary name even where O_TMPFILE works
    GanchoDisco gancho{};      // told each step on the disk
};
inline constexpr std::string_view kPrefijoGuardado = ".quendra-guardado.tmp-";
std::expected<std::string, std::string> guardar_fichero_nuevo(const std::filesystem::path& carpeta,
                                                              const std::function<std::string(std::uint64_t)>& nombre,
                                                              std::span<const std::uint8_t> datos,
                                                              const OpcionesGuardado& opciones = {});

// At start-up: the hidden temporary files a killed save left in `carpeta`, once the process that
// wrote each has ended.
void limpiar_restos_guardado(const std::filesystem::path& carpeta);

}  // namespace quendra
