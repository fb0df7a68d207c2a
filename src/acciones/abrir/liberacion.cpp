#include "acciones/abrir/liberacion.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "acciones/abrir/bloqueo.h"
#include "acciones/abrir/sincronizacion.h"

namespace quendra {

namespace {

enum class AntesDeEnviar { enviar, bloqueo_tenido, ya_en_camino };

// Before a queued release is sent, under the list's lock. The lock may be ours again: a listed copy
// holds it, or an open under way holds it or waits for it (the server keeps one lock per document,
// so releasing would take it from them; whoever holds it now gives it back in turn). Another run
// may be sending it already. Otherwise it is marked as on its way, in the same step, so that an
// open of the document from now on waits for its answer.
std::pair<AntesDeEnviar, std::uint64_t> marcar_envio(EstadoAbrir& estado, const PendienteLiberar& p) {
    std::lock_guard lock(estado.mutex_documentos);
    if (bloqueo_tenido(estado, p.servidor, p.clave)) return {AntesDeEnviar::bloqueo_tenido, 0};
    if (liberacion_en_curso(estado, p.servidor, p.clave) != nullptr) return {AntesDeEnviar::ya_en_camino, 0};
    return {AntesDeEnviar::enviar, marcar_liberacion(estado, p.servidor, p.clave)};
}

bool es_el_mismo(const PendienteLiberar& a, const PendienteLiberar& b) {
    return a.clave == b.clave && a.encolado == b.encolado && mismo_servidor(a.servidor, b.servidor);
}

void quitar_de_la_cola(EstadoAbrir& estado, const PendienteLiberar& p) {
    std::lock_guard lock(estado.mutex_pendientes);
    std::erase_if(estado.pendientes, [&](const PendienteLiberar& q) { return es_el_mismo(q, p); });
}

// The release `id` has its answer, or none within its limit (`sin_respuesta`, why): its mark goes
// (desmarcar_liberacion), and the queue item goes or stays for the next run (`sigue`), noted as sent
// without answer. All under both locks, so no open takes the item over between these steps. Answers
// the waiting opens' resumptions, to be run once the locks are let go.
std::vector<std::function<void()>> terminar_envio(EstadoAbrir& estado, std::uint64_t id, const PendienteLiberar& p,
                                                  const std::optional<std::string>& sin_respuesta, bool sigue) {
    std::lock_guard lista(estado.mutex_documentos);
    std::lock_guard cola(estado.mutex_pendientes);
    auto reanudar = desmarcar_liberacion(estado, id, sin_respuesta);
    if (sigue) {
        for (auto& q : estado.pendientes) {
            if (es_el_mismo(q, p)) q.sin_respuesta = sin_respuesta;
        }
    } else {
        std::erase_if(estado.pendientes, [&](const PendienteLiberar& q) { return es_el_mismo(q, p); });
    }
    return reanudar;
}

}  // namespace

void procesar_pendientes_liberar(EstadoAbrir& estado, const RelojesAbrir& relojes, std::chrono::milliseconds limite) {
    std::vector<PendienteLiberar> cola;
    {
        std::lock_guard lock(estado.mutex_pendientes);
        cola = estado.pendientes;
    }
    for (const auto& p : cola) {
        const auto [antes, id] = marcar_envio(estado, p);
        if (antes == AntesDeEnviar::ya_en_camino) continue;  // the run sending it sees to it
        if (antes == AntesDeEnviar::bloqueo_tenido) {
            quitar_de_la_cola(estado, p);
            continue;
        }
        const auto r = cambiar_estado_documento(p.servidor, p.token, p.clave, "liberar", limite);
        std::optional<std::string> sin_respuesta;
        if (const auto* sin = std::get_if<SinRespuesta>(&r)) sin_respuesta = sin->mensaje;
        const bool sigue = sin_respuesta && relojes.monotono() - p.encolado < kVidaPendiente;
        for (auto& reanudar : terminar_envio(estado, id, p, sin_respuesta, sigue)) reanudar();
        if (sigue) return;
    }
}

void liberar_todos(Aplicacion& app, EstadoAbrir& estado, const OpcionesLiberarTodos& opciones) {
    // A saved change goes up before its lock goes: afterwards someone else may take the document.
    OpcionesSincronizacion subir;
    subir.fin_subidas = std::chrono::steady_clock::now() + opciones.plazo_subidas;
    red::Cliente cliente;
    pasada_subidas(app, estado, cliente, subir);

    std::vector<BloqueoTenido> bloqueados;
    {
        std::lock_guard lock(estado.mutex_documentos);
        bloqueados = docs_bloqueados(estado.documentos);
    }
    // Several at once: one after another, a hung server would hold closing once per lock.
    constexpr std::size_t kALaVez = 8;
    for (std::size_t i = 0; i < bloqueados.size(); i += kALaVez) {
        std::vector<std::jthread> hilos;
        for (std::size_t j = i; j < std::min(bloqueados.size(), i + kALaVez); ++j) {
            auto liberar = [&b = bloqueados[j], &opciones] {
                (void)cambiar_estado_documento(b.servidor, b.token, b.clave, "liberar", opciones.limite);
            };
            try {
                hilos.emplace_back(liberar);
            } catch (const std::system_error&) {
                liberar();  // no thread to spare: this one waits its turn
            }
        }
    }
    procesar_pendientes_liberar(estado, opciones.relojes, opciones.limite);
}

}  // namespace quendra
