#include "comandos/lectura_argumentos.h"

namespace quendra {

std::string texto_argumento_invalido(std::string_view nombre, std::string_view clave, std::string_view detalle) {
    std::string t = "invalid args `";
    t += clave;
    t += "` for command `";
    t += nombre;
    t += "`: ";
    t += detalle;
    return t;
}

std::string texto_estado_no_registrado(std::string_view tipo, std::string_view nombre) {
    std::string t = "state `";
    t += tipo;
    t += "` not registered for key `estado` of command `";
    t += nombre;
    t += "`";
    return t;
}

std::expected<ValorJson*, std::string> ContextoLlamada::miembro(std::string_view clave) {
    if (std::holds_alternative<std::vector<std::uint8_t>>(carga_)) {
        return std::unexpected("command " + std::string(nombre_) + " expected a value for key " + std::string(clave) +
                               " but the IPC call used a bytes payload");
    }
    if (!objeto_) {
        const auto& texto = std::get<std::string>(carga_);
        if (texto.size() > kLimiteCargaComando) {
            objeto_.emplace(std::unexpected("payload of " + std::to_string(texto.size()) +
                                            " bytes is larger than the limit of " +
                                            std::to_string(kLimiteCargaComando) + " bytes"));
        } else if (texto.empty()) {
            objeto_.emplace(json_objeto());
        } else if (auto v = analizar_json(texto, ModoJson::argumentos)) {
            objeto_.emplace(std::move(*v));
        } else {
            objeto_.emplace(std::unexpected(texto_error_json(v.error())));
        }
    }
    if (!*objeto_) {
        return std::unexpected(objeto_->error());
    }
    ValorJson& objeto = **objeto_;
    if (objeto.tipo != TipoJson::objeto) {
        return nullptr;
    }
    const MiembroJson* m = buscar_miembro(objeto, clave);
    // The parsed payload is this call's own (non-const) value, so its members may be handed over.
    return m != nullptr ? &const_cast<MiembroJson*>(m)->valor : nullptr;
}

}  // namespace quendra
