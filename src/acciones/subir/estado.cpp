#include "acciones/subir/estado.h"

#include <utility>

namespace quendra {

std::uint32_t registrar_conflicto(EstadoSubir& estado, AlResponder al_responder) {
    AlResponder anterior;
    std::uint32_t id = 0;
    {
        std::lock_guard contador(estado.mutex_contador);
        id = estado.contador++;
        std::lock_guard respuestas(estado.mutex_respuestas);
        auto& hueco = estado.respuestas[id];
        anterior = std::exchange(hueco, std::move(al_responder));
    }
    // Outside the locks: an answer starts work of its own.
    if (anterior) anterior(std::nullopt);
    return id;
}

void entregar_resolucion(EstadoSubir& estado, std::uint32_t id, const EleccionConflicto& eleccion) {
    AlResponder al_responder;
    {
        std::lock_guard lock(estado.mutex_respuestas);
        const auto it = estado.respuestas.find(id);
        if (it == estado.respuestas.end()) return;
        al_responder = std::move(it->second);
        estado.respuestas.erase(it);
    }
    if (al_responder) al_responder(eleccion);
}

std::expected<void, std::string> resolver_conflicto(EstadoSubir& estado, std::uint32_t id, EleccionConflicto eleccion) {
    entregar_resolucion(estado, id, eleccion);
    return {};
}

void cerrar_preguntas(EstadoSubir& estado) {
    std::map<std::uint32_t, AlResponder> abiertas;
    {
        std::lock_guard lock(estado.mutex_respuestas);
        abiertas.swap(estado.respuestas);
    }
    for (auto& [id, al_responder] : abiertas) {
        if (al_responder) al_responder(std::nullopt);
    }
}

}  // namespace quendra
