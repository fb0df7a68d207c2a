#include "acciones/abrir/liberacion.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>
#include <variant>

#include "acciones/abrir/bloqueo.h"
#include "acciones/abrir/sincronizacion.h"

namespace quendra {

namespace {

// The lock is ours again, or may be: a listed copy holds it, or an open under way holds it or waits
// for it (the server keeps one lock per document, so releasing would take it from them; whoever
// holds it now gives it back in turn).
bool bloqueo_vuelto_a_tener(EstadoAbrir& estado, const PendienteLiberar& p) {
    std::lock_guard lock(estado.mutex_documentos);
    return bloqueo_tenido(estado, p.servidor, p.clave);
}

void quitar_de_la_cola(EstadoAbrir& estado, const PendienteLiberar& p) {
    std::lock_guard lock(estado.mutex_pendientes);
    std::erase_if(estado.pendientes, [&](const PendienteLiberar& q) {
        return q.clave == p.clave && q.encolado == p.encolado && mismo_servidor(q.servidor, p.servidor);
    });
}

}  // namespace

void procesar_pendientes_liberar(EstadoAbrir& estado, const RelojesAbrir& relojes, std::chrono::milliseconds limite) {
    std::vector<PendienteLiberar> cola;
    {
        std::lock_guard lock(estado.mutex_pendientes);
        cola = estado.pendientes;
    }
    for (const auto& p : cola) {
        if (!bloqueo_vuelto_a_tener(estado, p)) {
            const auto r = cambiar_estado_documento(p.servidor, p.token, p.clave, "liberar", limite);
            if (std::holds_alternative<SinRespuesta>(r) && relojes.monotono() - p.encolado < kVidaPendiente) return;
        }
        quitar_de_la_cola(estado, p);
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
