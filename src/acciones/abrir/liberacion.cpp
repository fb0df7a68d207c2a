#include "acciones/abrir/liberacion.h"

#include <algorithm>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "acciones/abrir/bloqueo.h"
#include "acciones/abrir/no_subidos.h"
#include "acciones/abrir/sincronizacion.h"

namespace quendra {

namespace {

bool es_el_mismo(const PendienteLiberar& a, const PendienteLiberar& b) {
    return a.clave == b.clave && a.encolado == b.encolado && mismo_servidor(a.servidor, b.servidor);
}

// Takes queued releases out of the queue (the caller holds its lock): one that once went without an
// answer is remembered, since that send may still land after a later lock.
template <class Cual>
void sacar_de_la_cola(EstadoAbrir& estado, Cual cual) {
    std::erase_if(estado.pendientes, [&](const PendienteLiberar& q) {
        if (!cual(q)) return false;
        if (q.sin_respuesta) estado.liberaciones_inciertas.push_back(q);
        return true;
    });
}

void quitar_de_la_cola(EstadoAbrir& estado, const PendienteLiberar& p) {
    std::lock_guard lock(estado.mutex_pendientes);
    sacar_de_la_cola(estado, [&](const PendienteLiberar& q) { return es_el_mismo(q, p); });
}

// What is remembered of unanswered releases lasts as long as they would have stayed queued.
void olvidar_inciertas_viejas(EstadoAbrir& estado, const RelojesAbrir& relojes) {
    const auto ahora = relojes.monotono();
    std::lock_guard lock(estado.mutex_pendientes);
    std::erase_if(estado.liberaciones_inciertas,
                  [&](const PendienteLiberar& q) { return ahora - q.encolado >= kVidaPendiente; });
}

bool en_cola(EstadoAbrir& estado, const PendienteLiberar& p) {
    std::lock_guard lock(estado.mutex_pendientes);
    return std::any_of(estado.pendientes.begin(), estado.pendientes.end(),
                       [&](const PendienteLiberar& q) { return es_el_mismo(q, p); });
}

// Whether a listed copy of the document holds, or may hold, its lock again: the server keeps one
// lock per document, so releasing would take it from that copy (which gives it back in turn).
bool bloqueo_listado(EstadoAbrir& estado, const std::string& servidor, const std::string& clave) {
    std::lock_guard lock(estado.mutex_documentos);
    return std::any_of(estado.documentos.begin(), estado.documentos.end(), [&](const DocumentoAbierto& d) {
        return retiene_bloqueo(d) && !d.ruta.empty() && es_del_documento(d, servidor, clave);
    });
}

// The queue run; `al_cerrar`: closing's, which still takes the (closed) lines.
void procesar_cola(EstadoAbrir& estado, const RelojesAbrir& relojes, std::chrono::milliseconds limite, bool al_cerrar) {
    olvidar_inciertas_viejas(estado, relojes);
    std::vector<PendienteLiberar> cola;
    {
        std::lock_guard lock(estado.mutex_pendientes);
        cola = estado.pendientes;
    }
    for (const auto& p : cola) {
        // On the document's line: a busy line (an open, an upload) is passed over until the next run.
        const auto turno = tomar_linea(estado.lineas, p.servidor, p.clave, al_cerrar);
        if (!turno) continue;
        if (!en_cola(estado, p)) continue;  // taken over by an open, or sent, meanwhile
        // Closing gives every lock back, a listed copy's included.
        if (!al_cerrar && bloqueo_listado(estado, p.servidor, p.clave)) {
            quitar_de_la_cola(estado, p);
            continue;
        }
        const auto r = cambiar_estado_documento(p.servidor, p.token, p.clave, "liberar", limite);
        std::optional<std::string> sin_respuesta;
        if (const auto* sin = std::get_if<SinRespuesta>(&r)) sin_respuesta = sin->mensaje;
        const bool sigue = sin_respuesta && relojes.monotono() - p.encolado < kVidaPendiente;
        {
            std::lock_guard lock(estado.mutex_pendientes);
            if (sigue) {
                for (auto& q : estado.pendientes) {
                    if (es_el_mismo(q, p)) q.sin_respuesta = sin_respuesta;
                }
            } else if (sin_respuesta) {
                // 12 h without an answer: given up, with what is known of it.
                std::erase_if(estado.pendientes, [&](const PendienteLiberar& q) { return es_el_mismo(q, p); });
            } else {
                // Answered: an earlier send of it that got none may still land.
                sacar_de_la_cola(estado, [&](const PendienteLiberar& q) { return es_el_mismo(q, p); });
            }
        }
        if (sigue) return;
    }
}

// The copies closing could not put on the server whole, from its threads.
class NoSubidos {
public:
    void anadir(NoSubido c) {
        std::lock_guard lock(mutex_);
        lista_.push_back(std::move(c));
    }
    std::vector<NoSubido> lista() {
        std::lock_guard lock(mutex_);
        return lista_;
    }

private:
    std::mutex mutex_;
    std::vector<NoSubido> lista_;
};

// What closing knows of one document when it starts.
struct DocumentoAlCerrar {
    std::string servidor;
    std::string clave;
    // Work of it was on its way (its line was busy).
    bool en_camino = false;
};

// The lock of the document to give back at closing, if anyone here holds it or may hold it: its
// listed copy, an open that sent its lock request, or a queued release.
std::optional<BloqueoTenido> bloqueo_al_cerrar(EstadoAbrir& estado, const std::string& servidor,
                                               const std::string& clave) {
    {
        std::lock_guard lock(estado.mutex_documentos);
        for (const auto& d : estado.documentos) {
            if (retiene_bloqueo(d) && !d.ruta.empty() && es_del_documento(d, servidor, clave)) {
                return BloqueoTenido{d.clave, d.servidor, d.token};
            }
        }
        for (const auto& b : estado.bloqueos_en_apertura) {
            if (b.clave == clave && mismo_servidor(b.servidor, servidor)) return b;
        }
    }
    std::lock_guard lock(estado.mutex_pendientes);
    for (const auto& p : estado.pendientes) {
        if (p.clave == clave && mismo_servidor(p.servidor, servidor)) return BloqueoTenido{p.clave, p.servidor, p.token};
    }
    return std::nullopt;
}

// Gives the document's lock back at closing; an answer drops its queued releases. One without
// answer is queued as the upkeep's are: sent again by the queue run, and, should the application go
// on (an update that could not start), a later lock of the document knows it may still land.
void liberar_al_cerrar(EstadoAbrir& estado, const std::string& servidor, const std::string& clave,
                       std::chrono::milliseconds limite, const RelojesAbrir& relojes) {
    const auto b = bloqueo_al_cerrar(estado, servidor, clave);
    if (!b) return;
    const auto r = cambiar_estado_documento(b->servidor, b->token, b->clave, "liberar", limite);
    const auto* sin = std::get_if<SinRespuesta>(&r);
    std::lock_guard lock(estado.mutex_pendientes);
    if (!sin) {
        sacar_de_la_cola(estado, [&](const PendienteLiberar& q) {
            return q.clave == clave && mismo_servidor(q.servidor, servidor);
        });
        return;
    }
    bool en_cola = false;
    for (auto& p : estado.pendientes) {
        if (p.clave != clave || !mismo_servidor(p.servidor, servidor)) continue;
        p.sin_respuesta = sin->mensaje;
        en_cola = true;
    }
    if (!en_cola) estado.pendientes.push_back({b->clave, b->servidor, b->token, relojes.monotono(), sin->mensaje});
}

// Statuses after which closing sends its last upload again while its time lasts: the server is busy
// with the document or unwell for a moment.
bool reintentable(int estado) { return estado == 409 || estado == 423 || (estado >= 500 && estado <= 599); }

// Closing's last upload of the copy: only a read whole and settled goes up (an unsettled one may be a
// torn part of a save, and no later read would follow it); a read that is not is made again, and an
// upload the server refuses for a while is sent again, until closing's time for uploads is out. After
// one without an answer nothing more is sent: it may still land after a later one. True once the
// server has the copy as it stands (or nothing was left to send).
bool subir_al_cerrar(Aplicacion& app, EstadoAbrir& estado, const CandidatoSubida& c,
                     std::chrono::steady_clock::time_point fin_subidas) {
    using namespace std::chrono_literals;
    OpcionesSincronizacion subir;
    subir.fin_subidas = fin_subidas;
    subir.solo_asentada = true;
    red::Cliente cliente;
    auto pausa = 250ms;
    while (true) {
        const auto r = subir_version(app, estado, cliente, c, subir);
        auto espera = 200ms;  // for a read to settle; each read starts the wait again
        switch (r.fin) {
            case FinSubida::al_dia:
                return true;
            case FinSubida::sin_respuesta:
            case FinSubida::sin_tiempo:
                return false;
            case FinSubida::rechazada:
                if (!r.estado || !reintentable(*r.estado)) return false;
                espera = pausa;
                pausa = std::min<std::chrono::milliseconds>(pausa * 2, 2s);
                break;
            case FinSubida::aceptada:  // saved again meanwhile? The next round says.
                espera = 0ms;
                break;
            case FinSubida::sin_leer:
                break;
        }
        if (std::chrono::steady_clock::now() + espera >= fin_subidas) return false;
        std::this_thread::sleep_for(espera);
    }
}

// The listed copy of the document, if any: as a candidate when it changed since its last upload.
struct CopiaAlCerrar {
    NoSubido copia;
    std::optional<CandidatoSubida> cambiada;
    bool tras_sin_respuesta = false;  // its last upload got no answer
    // It is there but cannot be looked at: it may hold a save that nothing can send.
    bool ilegible = false;
};
std::optional<CopiaAlCerrar> copia_al_cerrar(EstadoAbrir& estado, const DocumentoAlCerrar& doc) {
    std::lock_guard lock(estado.mutex_documentos);
    for (const auto& d : estado.documentos) {
        if (d.ruta.empty() || d.es_error || !es_del_documento(d, doc.servidor, doc.clave)) continue;
        CopiaAlCerrar r{{d.clave, d.nombre, d.ruta}, std::nullopt, d.ultima_sin_respuesta};
        auto cambio = leer_cambio(d);
        r.cambiada = std::move(cambio.cambiada);
        r.ilegible = cambio.ilegible;
        return r;
    }
    return std::nullopt;
}

// A copy whose last version did not go up: listed for the person, and its entry no longer says it is
// synced (an unsettled part of a save may have gone up before closing).
void anotar_no_subido(EstadoAbrir& estado, const CopiaAlCerrar& copia, NoSubidos& no_subidos) {
    no_subidos.anadir(copia.copia);
    std::lock_guard lock(estado.mutex_documentos);
    for (auto& d : estado.documentos) {
        if (d.ruta == copia.copia.ruta && d.clave == copia.copia.clave && !d.es_error) d.estado = kAvisoCambiosSinSubir;
    }
}

// Closing's work on one document, on its line: the last upload of its copy (unless the upload on
// its way when closing started got no answer: what is newer is not sent after it), then its release.
// A copy whose last version did not go up whole is added to `no_subidos`.
void cerrar_documento(Aplicacion& app, EstadoAbrir& estado, const DocumentoAlCerrar& doc,
                      std::chrono::steady_clock::time_point fin_subidas, std::chrono::milliseconds limite,
                      const RelojesAbrir& relojes, NoSubidos& no_subidos) {
    if (const auto copia = copia_al_cerrar(estado, doc); copia && copia->ilegible) {
        anotar_no_subido(estado, *copia, no_subidos);
    } else if (copia && copia->cambiada) {
        const bool detenida = doc.en_camino && copia->tras_sin_respuesta;
        if (detenida || !subir_al_cerrar(app, estado, *copia->cambiada, fin_subidas)) {
            anotar_no_subido(estado, *copia, no_subidos);
        }
    }
    liberar_al_cerrar(estado, doc.servidor, doc.clave, limite, relojes);
}

// Every document closing sees to: listed copies, busy lines (an open under way) and queued releases.
std::vector<DocumentoAlCerrar> documentos_al_cerrar(EstadoAbrir& estado,
                                                    const std::vector<std::pair<std::string, std::string>>& ocupadas) {
    std::vector<DocumentoAlCerrar> r;
    const auto anadir = [&](const std::string& servidor, const std::string& clave, bool en_camino) {
        for (auto& d : r) {
            if (d.clave == clave && mismo_servidor(d.servidor, servidor)) {
                d.en_camino = d.en_camino || en_camino;
                return;
            }
        }
        r.push_back({servidor, clave, en_camino});
    };
    for (const auto& [servidor, clave] : ocupadas) anadir(servidor, clave, true);
    {
        std::lock_guard lock(estado.mutex_documentos);
        for (const auto& d : estado.documentos) {
            if (!d.ruta.empty() && !d.es_error) anadir(d.servidor, d.clave, false);
        }
    }
    std::lock_guard lock(estado.mutex_pendientes);
    for (const auto& p : estado.pendientes) anadir(p.servidor, p.clave, false);
    return r;
}

// Closing's work of one document, on a thread of closing's own: on the document's line once what is
// on its way has ended (it gets closing's time for uploads, and the release its own limit after it);
// a line still busy past that has its lock given back from here, whatever is on its way.
void cerrar_en_su_linea(Aplicacion& app, EstadoAbrir& estado, const DocumentoAlCerrar& doc,
                        std::chrono::steady_clock::time_point fin_subidas, std::chrono::milliseconds limite,
                        const RelojesAbrir& relojes, NoSubidos& no_subidos) {
    if (const auto turno = esperar_linea_al_cerrar(estado.lineas, doc.servidor, doc.clave, fin_subidas + limite)) {
        cerrar_documento(app, estado, doc, fin_subidas, limite, relojes, no_subidos);
        return;
    }
    // What is on its way may or may not take the last version up: it is not known to be there.
    if (const auto copia = copia_al_cerrar(estado, doc); copia && (copia->cambiada || copia->ilegible)) {
        anotar_no_subido(estado, *copia, no_subidos);
    }
    liberar_al_cerrar(estado, doc.servidor, doc.clave, limite, relojes);
}

// Marks the closing under way, or joins the one already under way: false once that one has ended.
bool empezar_cierre(LineasDocumentos& lineas, bool definitivo) {
    std::unique_lock lock(lineas.mutex);
    lineas.cierre_definitivo = lineas.cierre_definitivo || definitivo;
    if (lineas.cerrando) {
        const auto vuelta = lineas.cierres;
        // That closing ends within its own limits.
        lineas.soltada.wait(lock, [&] { return lineas.cierres != vuelta; });
        return false;
    }
    lineas.cerrando = true;
    return true;
}

struct FinCierre {
    LineasDocumentos& lineas;
    ~FinCierre() {
        std::lock_guard lock(lineas.mutex);
        lineas.cerrando = false;
        ++lineas.cierres;
        lineas.soltada.notify_all();
    }
};

}  // namespace

void procesar_pendientes_liberar(EstadoAbrir& estado, const RelojesAbrir& relojes, std::chrono::milliseconds limite) {
    procesar_cola(estado, relojes, limite, false);
}

void liberar_todos(Aplicacion& app, EstadoAbrir& estado, const OpcionesLiberarTodos& opciones) {
    if (!empezar_cierre(estado.lineas, opciones.definitivo)) return;
    const FinCierre fin{estado.lineas};
    const auto fin_subidas = std::chrono::steady_clock::now() + opciones.plazo_subidas;
    // From here no work queued on a line starts, and what is under way stops before its next request
    // (an open's download is cut off).
    const auto ocupadas = cerrar_lineas(estado.lineas, opciones.definitivo);
    const auto documentos = documentos_al_cerrar(estado, ocupadas);

    // Every document at once, each on a thread of closing's own (one after another, a hung server
    // would hold closing once per document), never waiting for a thread of the shared pool.
    NoSubidos no_subidos;
    std::vector<std::jthread> hilos;
    for (const auto& doc : documentos) {
        auto trabajo = [&app, &estado, doc, fin_subidas, &opciones, &no_subidos] {
            cerrar_en_su_linea(app, estado, doc, fin_subidas, opciones.limite, opciones.relojes, no_subidos);
        };
        try {
            hilos.emplace_back(trabajo);
        } catch (const std::system_error&) {
            trabajo();  // no thread to spare: this one waits its turn
        }
    }
    hilos.clear();
    anotar_no_subidos(app.carpeta_aplicacion(), no_subidos.lista());
    procesar_cola(estado, opciones.relojes, opciones.limite, true);
}

void reanudar_documentos(EstadoAbrir& estado) {
    {
        std::lock_guard lock(estado.mutex_documentos);
        for (auto& d : estado.documentos) {
            if (d.ruta.empty() || d.es_error || !retiene_bloqueo(d)) continue;
            d.bloqueo_activo = false;
            d.bloqueo_dudoso = false;
            d.estado = kSinUsoLiberado;
        }
    }
    (void)reabrir_lineas(estado.lineas);
}

}  // namespace quendra
