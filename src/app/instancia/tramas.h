#pragma once
// The messages between a second launch and the running instance: length-prefixed frames (4 bytes,
// big-endian length, then that many bytes of compact JSON with a "tipo" member). A reader gathers
// bytes as they arrive and hands out whole messages only. Qt-free.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quendra {

inline constexpr std::string_view kTipoSegundaInstancia = "segunda-instancia";
// The instance's answers to a later launch: first "en-cola" (the request reached it and waits for
// the main thread), then "recibido" once it was handled, or "cerrando" when the instance is closing
// and will not handle it.
inline constexpr std::string_view kTipoEnCola = "en-cola";
inline constexpr std::string_view kTipoRecibido = "recibido";
inline constexpr std::string_view kTipoCerrando = "cerrando";
// A launch that asked for it ("confirma" in its request) has the last word: the instance, ready to
// handle the request, says "listo" and handles it only once the launch answers "confirmar". A launch
// that gives up before it confirmed is never handled, so its failure is the whole truth; one that
// confirmed reports success.
inline constexpr std::string_view kTipoListo = "listo";
inline constexpr std::string_view kTipoConfirmar = "confirmar";
inline constexpr std::string_view kCampoConfirma = "confirma";
// In "cerrando": true when the instance closes for an update, whose new version is about to take
// its place; a waiting launch then hands over to that one instead of taking the place itself.
inline constexpr std::string_view kCampoActualizacion = "actualizacion";
// Far beyond any command line; a peer that announces more is not one of ours.
inline constexpr std::size_t kTramaMaxima = 1u << 20;

struct Mensaje {
    std::string tipo;
    nlohmann::json cuerpo;  // the whole object, "tipo" included
};

// One frame: `cuerpo` (an object) with "tipo" set.
std::string trama(std::string_view tipo, nlohmann::json cuerpo = nlohmann::json::object());

class LectorTramas {
public:
    void anadir(std::string_view bytes) { bufer_.append(bytes); }
    // The next whole message; none while it is incomplete; an error for a frame that is too large
    // or not a JSON object with a text "tipo" (the connection is then beyond repair).
    std::optional<std::expected<Mensaje, std::string>> siguiente();

private:
    std::string bufer_;
};

// The second launch's message and its reading.
struct PeticionSegunda {
    std::vector<std::string> argumentos;  // the program path first
    std::string directorio;
    bool confirma = false;  // handled only once the launch confirms (earlier launches do not)
};
std::string trama_segunda(const PeticionSegunda& peticion);
std::optional<PeticionSegunda> leer_segunda(const Mensaje& mensaje);

}  // namespace quendra
