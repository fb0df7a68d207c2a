#pragma once
// A command call as the shell hands it to the dispatcher, and its one-shot reply.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace quendra {

// What the page sent as arguments: the JSON text of its argument object, exactly as written (numbers
// keep their raw text, so integer kinds and ranges can be checked), or a raw byte buffer. An empty
// text stands for a call without arguments (no members).
using CargaComando = std::variant<std::string, std::vector<std::uint8_t>>;

// Bounds on one JSON argument text, so that no payload grows into a huge parsed tree. Both are checked
// while the text is parsed; passing one refuses the call, naming the argument being read when it was
// passed (the one that holds the excess). The shell may refuse earlier; it must not hand over more
// than this expecting it to be read.
//  - kLimiteCargaComando, bytes of text: 512 MiB. A file the page hands over to be saved arrives as an
//    array of byte values, at most 4 characters a byte ("255,"), and is kept compactly, one byte per
//    element, so a file of 128 MiB always fits (over 140 MB of ordinary content, ~3.6 characters a byte).
//  - kLimiteValoresCarga, values kept as parsed nodes (all but the elements of byte arrays), ~140 to
//    ~190 bytes each: 2^21, room for a list of 400000 files while a tree stays under about 0.5 GB.
//    Calls at once share a budget of such values besides (presupuesto_valores.h).
inline constexpr std::size_t kLimiteCargaComando = std::size_t{512} * 1024 * 1024;
inline constexpr std::size_t kLimiteValoresCarga = std::size_t{1} << 21;
static_assert(kLimiteCargaComando >= 4 * (std::size_t{100} << 20) + 1024, "a 100 MiB file must always fit");

// A success carries a JSON text (raw bytes for the one command that answers a file); a failure carries
// the error text, which the page's promise rejects with.
struct RespuestaExito {
    std::string json;
};
struct RespuestaBytes {
    std::vector<std::uint8_t> bytes;
};
struct RespuestaError {
    std::string texto;
};
using RespuestaComando = std::variant<RespuestaExito, RespuestaBytes, RespuestaError>;

// Delivers the reply to the page. The dispatcher calls it exactly once per call it handles, from any
// thread (an asynchronous command replies from a runtime thread; a task dropped by a stopping runtime
// replies from the thread that stops it). It must not throw; a window that is gone by then
// simply drops the reply. For a name with no command the dispatcher answers false and never calls it:
// the shell then rejects the call with "Command <name> not found".
using ResolutorComando = std::function<void(RespuestaComando)>;

struct LlamadaComando {
    std::string nombre;
    CargaComando carga;
    std::string ventana;  // label of the calling window, as the shell knows it
    std::string origen;   // origin of the calling page, as the web engine reports it
    ResolutorComando responder;
};

}  // namespace quendra
