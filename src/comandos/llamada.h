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

// Largest JSON argument text the dispatcher decodes: 64 MiB. A larger one refuses every JSON argument
// before anything is parsed, so a huge payload cannot grow into a huge parsed tree. Byte arrays (a
// file the page hands over to be saved) are parsed compactly, straight into one byte per element, so
// such a payload costs about its own size. The shell may refuse earlier; it must not hand over more
// than this expecting it to be read.
inline constexpr std::size_t kLimiteCargaComando = std::size_t{64} * 1024 * 1024;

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
