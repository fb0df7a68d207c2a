#pragma once
// Bodies written to files: a document downloaded into a partial file (resuming it with a ranged
// request when asked), put into place by a rename only once the caller is satisfied with it, and
// the header arithmetic that goes with ranged answers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "red/peticion.h"

namespace quendra::red {

struct OpcionesBajada {
    // Continue the partial file from its current size ("Range: bytes=N-").
    bool reanudar = false;
    // Told the length of every piece once it is written.
    std::function<void(std::uint64_t bytes)> al_escribir{};
};

struct Bajada {
    // The answer; its body is in memory (its first 64 KiB) only when the status was not 2xx.
    Respuesta respuesta{};
    // The 2xx body went to the partial file (false: the file was not touched).
    bool escrita = false;
    // The body was appended to what the file held (a 206 to a ranged request).
    bool anadida = false;
    // Size of the whole document according to the answer (Content-Range total of a 206,
    // Content-Length of a 200); none when it gives none.
    std::optional<std::uint64_t> tamano_esperado{};
    // Size of the partial file afterwards.
    std::uint64_t tamano_fichero = 0;
};

// Sends `peticion` (normally a GET) and writes a 2xx body into `parcial`: appended when resuming
// and the answer is a 206 whose range starts where the file ends, from the first byte otherwise
// (a server may ignore Range and send all of it). A 206 starting anywhere else fails without
// writing. Any other status leaves the file as it was and is the answer, with the first 64 KiB of
// its body in memory, even when that body runs longer, stalls or breaks (only a cancel turns it
// into a failure). The file is opened only once the head has arrived. Takes over
// `al_recibir_cabeza` and `desde`.
std::expected<Bajada, FalloRed> bajar_a_fichero(Cliente& cliente, Peticion peticion,
                                                const std::filesystem::path& parcial,
                                                const OpcionesBajada& opciones = {});

// Flushes `parcial` to disk and renames it over `destino` (atomically replacing what was there),
// so a failed or half-done download never truncates a copy that holds edits.
std::expected<void, std::string> colocar_fichero(const std::filesystem::path& parcial,
                                                 const std::filesystem::path& destino);

// The total size after the last "/" of a Content-Range value ("bytes 0-99/5000" gives 5000);
// none for "*", for a value without "/" or with bytes outside tab and 0x20-0x7E, or for anything
// that is not an unsigned 64-bit number (one leading "+" allowed; blanks around it ignored).
std::optional<std::uint64_t> total_de_rango(std::string_view valor);

// The first byte of a Content-Range value ("bytes 100-199/200" gives 100); none when unreadable.
std::optional<std::uint64_t> inicio_de_rango(std::string_view valor);

}  // namespace quendra::red
