#pragma once
// A command call as the shell hands it to the dispatcher, and its one-shot reply.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace quendra {

// What the page sent as arguments: the JSON text of its argument object, exactly as written (numbers
// keep their raw text, so integer kinds and ranges can be checked), or a raw byte buffer.
using CargaComando = std::variant<std::string, std::vector<std::uint8_t>>;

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

// Delivers the reply to the page. The dispatcher calls it exactly once per call, from any thread.
using ResolutorComando = std::function<void(RespuestaComando)>;

struct LlamadaComando {
    std::string nombre;
    CargaComando carga;
    std::string ventana;  // label of the calling window, as the shell knows it
    std::string origen;   // origin of the calling page, as the web engine reports it
    ResolutorComando responder;
};

}  // namespace quendra
