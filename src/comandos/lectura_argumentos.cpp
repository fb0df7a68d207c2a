#include "comandos/lectura_argumentos.h"

#include <algorithm>
#include <utility>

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
        const std::string detalle = "command " + std::string(nombre_) + " expected a value for key " +
                                    std::string(clave) + " but the IPC call used a bytes payload";
        return std::unexpected(texto_argumento_invalido(nombre_, clave, detalle));
    }
    if (!objeto_) {
        const auto& texto = std::get<std::string>(carga_);
        if (texto.empty()) {
            objeto_.emplace(json_objeto());
        } else {
            // A small payload was not counted ahead: it takes what its text could hold at most (every
            // kept value needs two bytes of it) and gives back the rest once parsed.
            if (!reserva_.activa()) {
                reserva_ = presupuesto_carga().tomar(std::min(texto.size() / 2 + 1, limites_.valores));
            }
            objeto_.emplace(analizar_carga(texto, limites_, [this](std::size_t n) { reserva_.usar(n); },
                                           cuenta_ ? &*cuenta_ : nullptr));
            cuenta_.reset();
            if (*objeto_) {
                reserva_.ajustar();
            } else {
                reserva_.devolver();
            }
            if (auto tras = std::exchange(tras_analizar_, nullptr)) tras();
        }
    }
    if (!*objeto_) {
        const ErrorCarga& e = objeto_->error();
        return std::unexpected(texto_argumento_invalido(nombre_, e.clave.value_or(std::string(clave)),
                                                        texto_error_json(e.error)));
    }
    ValorJson& objeto = **objeto_;
    if (objeto.tipo != TipoJson::objeto) {
        return nullptr;
    }
    const MiembroJson* m = buscar_miembro(objeto, clave);
    // The parsed payload is this call's own (non-const) value, so its members may be handed over.
    return m != nullptr ? &const_cast<MiembroJson*>(m)->valor : nullptr;
}

void ContextoLlamada::soltar_carga() {
    if (objeto_ && objeto_->has_value()) **objeto_ = json_objeto();
    reserva_.devolver();
}

}  // namespace quendra
