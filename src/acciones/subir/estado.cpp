/*
 * Keeps the open conflict questions of the uploads and which one the page shows. registrar takes
 * an id from the counter and, under both locks, stores the question and shows it when nothing else
 * is shown. tomar_pregunta removes a question under the answers' lock, moves the shown mark to the
 * lowest remaining id, and calls the answer only after unlocking. cerrar_preguntas counts the
 * close and empties the map in one locked step, so a conditional registration either comes first
 * and is answered by the close, or comes after and is refused.
 */
#include "acciones/subir/estado.h"

#include <utility>

namespace quendra {

namespace {

// Registers `al_responder` under the next id unless `abierta` (called under both locks) says no.
template <class Abierta>
std::optional<std::uint32_t> registrar(EstadoSubir& estado, std::string nombre, AlResponder al_responder,
                                       AlMostrar al_mostrar, Abierta abierta) {
    // Holds the callback of a question whose id was reused after the uint32_t counter wrapped, so
    // it can be answered none once both locks are released.
    AlResponder anterior;
    std::uint32_t id = 0;
    {
        std::lock_guard contador(estado.mutex_contador);
        std::lock_guard respuestas(estado.mutex_respuestas);
        // Checked under the answers' lock, where cerrar_preguntas raises cierres_ventana, so no
        // close can fall between the look and the insertion.
        if (!abierta()) return std::nullopt;
        id = estado.contador++;
        auto& hueco = estado.respuestas[id];
        anterior = std::exchange(hueco.al_responder, std::move(al_responder));
        // Copied, not moved: nombre is moved later into the ConflictoDetectado shown.
        hueco.nombre = nombre;
        hueco.al_mostrar = std::move(al_mostrar);
        // Shown now unless another question is; one taken over under a reused id is shown again.
        if (!estado.mostrada || *estado.mostrada == id) {
            estado.mostrada = id;
            // Runs while both locks are held.
            if (hueco.al_mostrar) hueco.al_mostrar(ConflictoDetectado{id, std::move(nombre)});
        }
    }
    // Outside the locks: an answer starts work of its own.
    if (anterior) anterior(std::nullopt);
    return id;
}

}  // namespace

std::uint32_t registrar_conflicto(EstadoSubir& estado, std::string nombre, AlResponder al_responder,
                                  AlMostrar al_mostrar) {
    // The predicate always says yes, so registrar always returns an id and the dereference holds.
    return *registrar(estado, std::move(nombre), std::move(al_responder), std::move(al_mostrar),
                      [] { return true; });
}

std::optional<std::uint32_t> registrar_conflicto_si_abierta(EstadoSubir& estado, std::uint64_t cierres_vistos,
                                                            std::string nombre, AlResponder al_responder,
                                                            AlMostrar al_mostrar) {
    return registrar(estado, std::move(nombre), std::move(al_responder), std::move(al_mostrar),
                     [&] { return estado.cierres_ventana.load() == cierres_vistos; });
}

namespace {

// Takes the question `id` out and hands it `eleccion` (none: taken back unanswered).
void tomar_pregunta(EstadoSubir& estado, std::uint32_t id, std::optional<EleccionConflicto> eleccion) {
    AlResponder al_responder;
    {
        std::lock_guard lock(estado.mutex_respuestas);
        const auto it = estado.respuestas.find(id);
        // An id already taken or never given returns without calling anything, so a second answer
        // to the same id is ignored.
        if (it == estado.respuestas.end()) return;
        al_responder = std::move(it->second.al_responder);
        // Moved out before the erase so the last question can still be told none below.
        AlMostrar al_mostrar = std::move(it->second.al_mostrar);
        estado.respuestas.erase(it);
        if (estado.mostrada == id) {
            // The next question, before the answer's own work can ask another: the oldest first.
            if (estado.respuestas.empty()) {
                estado.mostrada.reset();
                if (al_mostrar) al_mostrar(std::nullopt);
            } else {
                // std::map keeps ids in order, so begin() is the lowest id still open.
                auto& [siguiente, pregunta] = *estado.respuestas.begin();
                estado.mostrada = siguiente;
                if (pregunta.al_mostrar) pregunta.al_mostrar(ConflictoDetectado{siguiente, pregunta.nombre});
            }
        }
    }
    // Outside the lock, because the answer's work may register another question, which takes this
    // lock again.
    if (al_responder) al_responder(std::move(eleccion));
}

}  // namespace

void entregar_resolucion(EstadoSubir& estado, std::uint32_t id, const EleccionConflicto& eleccion) {
    tomar_pregunta(estado, id, eleccion);
}

void retirar_pregunta(EstadoSubir& estado, std::uint32_t id) { tomar_pregunta(estado, id, std::nullopt); }

// Never fails; an unknown id is ignored silently.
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

std::optional<ConflictoDetectado> pregunta_mostrada(EstadoSubir& estado) {
    std::lock_guard lock(estado.mutex_respuestas);
    if (!estado.mostrada) return std::nullopt;
    const auto it = estado.respuestas.find(*estado.mostrada);
    if (it == estado.respuestas.end()) return std::nullopt;
    return ConflictoDetectado{it->first, it->second.nombre};
}

std::vector<ProgresoMostrado> progreso_mostrado(EstadoSubir& estado) {
    std::vector<ProgresoMostrado> terminadas;
    std::vector<ProgresoMostrado> en_curso;
    std::lock_guard lock(estado.mutex_progreso);
    for (const auto& [id, p] : estado.progreso) {
        (p.bytes && p.bytes->completado ? terminadas : en_curso).push_back(p);
    }
    terminadas.insert(terminadas.end(), en_curso.begin(), en_curso.end());
    return terminadas;
}

void cerrar_preguntas(EstadoSubir& estado) {
    std::map<std::uint32_t, PreguntaAbierta> abiertas;
    {
        std::lock_guard lock(estado.mutex_respuestas);
        // From here on, a conditional registration made with the old count is refused.
        ++estado.cierres_ventana;
        // The swap leaves respuestas empty; the taken questions are answered none only after
        // unlocking, and no al_mostrar is called.
        abiertas.swap(estado.respuestas);
        estado.mostrada.reset();
    }
    for (auto& [id, pregunta] : abiertas) {
        if (pregunta.al_responder) pregunta.al_responder(std::nullopt);
    }
}

}  // namespace quendra
