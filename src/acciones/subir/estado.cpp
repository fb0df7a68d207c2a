#include "acciones/subir/estado.h"

#include <utility>

namespace quendra {

std::uint32_t registrar_conflicto(EstadoSubir& estado, std::string nombre, AlResponder al_responder) {
    AlResponder anterior;
    std::uint32_t id = 0;
    {
        std::lock_guard contador(estado.mutex_contador);
        id = estado.contador++;
        std::lock_guard respuestas(estado.mutex_respuestas);
        auto& hueco = estado.respuestas[id];
        anterior = std::exchange(hueco.al_responder, std::move(al_responder));
        hueco.nombre = std::move(nombre);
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
        al_responder = std::move(it->second.al_responder);
        estado.respuestas.erase(it);
    }
    if (al_responder) al_responder(eleccion);
}

std::expected<void, std::string> resolver_conflicto(EstadoSubir& estado, std::uint32_t id, EleccionConflicto eleccion) {
    entregar_resolucion(estado, id, eleccion);
    return {};
}

std::vector<ConflictoDetectado> preguntas_abiertas(EstadoSubir& estado) {
    std::vector<ConflictoDetectado> r;
    std::lock_guard lock(estado.mutex_respuestas);
    for (const auto& [id, pregunta] : estado.respuestas) r.push_back({id, pregunta.nombre});
    return r;
}

void cerrar_preguntas(EstadoSubir& estado) {
    std::map<std::uint32_t, PreguntaAbierta> abiertas;
    {
        std::lock_guard lock(estado.mutex_respuestas);
        abiertas.swap(estado.respuestas);
    }
    for (auto& [id, pregunta] : abiertas) {
        if (pregunta.al_responder) pregunta.al_responder(std::nullopt);
    }
}

}  // namespace quendra
