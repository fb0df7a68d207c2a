/*
 * Builds and reads the frames between a later launch and the running instance. trama sets the type
 * in a JSON object and puts a 4-byte big-endian length before its compact text.
 * LectorTramas::siguiente takes whole frames off the front of its buffer. trama_segunda and
 * leer_segunda carry a PeticionSegunda through these frames in both directions.
 */
#include "app/instancia/tramas.h"

#include <cstdint>

namespace quendra {

std::string trama(std::string_view tipo, nlohmann::json cuerpo) {
    // A "tipo" already present in cuerpo is overwritten by the given type.
    cuerpo["tipo"] = std::string(tipo);
    // Arguments are bytes from the command line; invalid UTF-8 travels replaced, never throws.
    const std::string texto = cuerpo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The length is written most significant byte first; for example, a 300-byte text is preceded
    // by the bytes 0x00 0x00 0x01 0x2C.
    const auto n = static_cast<std::uint32_t>(texto.size());
    std::string r;
    r.push_back(static_cast<char>((n >> 24) & 0xFF));
    r.push_back(static_cast<char>((n >> 16) & 0xFF));
    r.push_back(static_cast<char>((n >> 8) & 0xFF));
    r.push_back(static_cast<char>(n & 0xFF));
    return r + texto;
}

std::optional<std::expected<Mensaje, std::string>> LectorTramas::siguiente() {
    if (bufer_.size() < 4) return std::nullopt;
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bufer_[i])); };
    const std::uint32_t n = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    // The length is checked before waiting for the body, so an oversized announcement fails at
    // once instead of letting the buffer grow. The buffer is not cleared, so every later call
    // returns the same error.
    if (n > kTramaMaxima) return std::unexpected("trama demasiado grande: " + std::to_string(n) + " bytes");
    if (bufer_.size() < 4 + std::size_t{n}) return std::nullopt;
    const std::string texto = bufer_.substr(4, n);
    // The frame leaves the buffer before it is parsed, so a malformed frame is consumed and the
    // next call starts on the bytes after it.
    bufer_.erase(0, 4 + std::size_t{n});
    auto v = nlohmann::json::parse(texto, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::unexpected("la trama no es un objeto JSON");
    const auto it = v.find("tipo");
    if (it == v.end() || !it->is_string()) return std::unexpected("la trama no dice su tipo");
    Mensaje m{it->get<std::string>(), std::move(v)};
    return m;
}

std::string trama_segunda(const PeticionSegunda& peticion) {
    nlohmann::json cuerpo{{"argumentos", peticion.argumentos}, {"directorio", peticion.directorio}};
    if (peticion.confirma) cuerpo[std::string(kCampoConfirma)] = true;
    return trama(kTipoSegundaInstancia, std::move(cuerpo));
}

std::optional<PeticionSegunda> leer_segunda(const Mensaje& mensaje) {
    if (mensaje.tipo != kTipoSegundaInstancia) return std::nullopt;
    const auto& c = mensaje.cuerpo;
    const auto a = c.find("argumentos");
    if (a == c.end() || !a->is_array()) return std::nullopt;
    PeticionSegunda p;
    for (const auto& x : *a) {
        // A single non-text argument rejects the whole request rather than dropping just that
        // argument.
        if (!x.is_string()) return std::nullopt;
        p.argumentos.push_back(x.get<std::string>());
    }
    // Both fields are optional: a missing field or one of the wrong type keeps the defaults, an
    // empty directory and false.
    if (const auto d = c.find("directorio"); d != c.end() && d->is_string()) p.directorio = d->get<std::string>();
    if (const auto f = c.find(kCampoConfirma); f != c.end() && f->is_boolean()) p.confirma = f->get<bool>();
    return p;
}

}  // namespace quendra
