#pragma once
// The one way a body becomes a temporary file: a new file of ours (never one that exists, never a
// link), never more than a cap on the disk, the length the answer announced checked at the end, and
// the file removed on any failure, so that a cut, endless or refused download leaves nothing
// behind. Every download into a working folder goes through here.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "red/peticion.h"

namespace quendra::red {

// What a body shorter or longer than its announced length is called wherever it is reported.
inline constexpr std::string_view kDescargaIncompleta = "Descarga incompleta";

struct OpcionesTemporal {
    // Most bytes the file may hold. An answer that announces more is refused before the file is made;
    // a body that runs past it stops before the piece that would cross it is written.
    std::uint64_t tope = 0;
    // Looks at a 2xx head first, before its announced length and before the file is made: a text
    // refuses it.
    std::function<std::optional<std::string>(const Respuesta& cabeza)> revisar_cabeza{};
    // Told the bytes written so far after each piece.
    std::function<void(std::uint64_t escritos)> al_escribir{};
    // Permissions the new file is made with (before the umask): private by default; a file handed
    // to the desktop keeps the usual ones.
    unsigned modo = 0600;
};

enum class FalloTemporal {
    Envio,       // no whole head arrived (`red` says why; Cancelada: closing)
    Estado,      // a head other than 2xx (`estado`); its body is not read
    Rechazada,   // revisar_cabeza refused the head (`texto` is its text)
    Cuerpo,      // the body broke, stalled or was cancelled after the head (`red` says why)
    Demasiado,   // past the cap
    Incompleta,  // the bytes received are not the announced length
    Fichero,     // the file could not be made or written (`texto`: the system's text)
};

struct FalloBajadaTemporal {
    FalloTemporal tipo = FalloTemporal::Envio;
    std::string texto{};
    int estado = 0;
    TipoFallo red = TipoFallo::Conexion;
    bool cancelada() const {
        return (tipo == FalloTemporal::Envio || tipo == FalloTemporal::Cuerpo) && red == TipoFallo::Cancelada;
    }
};

// Sends `peticion` and writes a 2xx body into the new file `destino`; the bytes written, or the
// failure, after which `destino` does not exist (unless something else made it first: then it is
// not ours and is left alone). Takes over `al_recibir_cabeza`.
std::expected<std::uint64_t, FalloBajadaTemporal> bajar_a_temporal(Cliente& cliente, Peticion peticion,
                                                                   const std::filesystem::path& destino,
                                                                   const OpcionesTemporal& opciones);

}  // namespace quendra::red
