#pragma once
// The folder-upload state kept for the whole run: the conflict counter and the answers awaited by
// `resolver_conflicto`, each behind its own lock, the uploads under way (they share one progress
// window), and the page origins whose servers a page may upload to.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contexto/patron_url.h"
#include "registros/argumentos.h"
#include "registros/eventos.h"

namespace quendra {

// Receives the user's answer once; none when the question was dropped unanswered (the window was
// closed, or its id was taken again), which counts as "omitir".
using AlResponder = std::function<void(std::optional<EleccionConflicto>)>;

// The last progress event of each phase that went out: a progress window whose page starts
// listening late is shown it, or a quick upload would leave it at its first line to the end.
struct ProgresoMostrado {
    std::optional<ProgresoElementos> elementos;
    std::optional<ProgresoBytes> bytes;
};

// Called when the page is to show this question (given), or, for the last open question once it is
// answered, with none: no question is left and the window goes back to its small size. Called under
// the answers' lock, so that what the window is told keeps the order of the questions' state: it
// must only post.
using AlMostrar = std::function<void(std::optional<ConflictoDetectado>)>;

// A question waiting for its answer: who takes it, the file it asks about, and who shows it.
struct PreguntaAbierta {
    AlResponder al_responder;
    std::string nombre;
    AlMostrar al_mostrar;
};

struct EstadoSubir {
    std::mutex mutex_contador;
    std::uint32_t contador = 0;
    std::mutex mutex_respuestas;
    std::map<std::uint32_t, PreguntaAbierta> respuestas;
    // The one open question the page shows, under the answers' lock. The page shows one question at
    // a time, whichever upload asks it: the others wait here, and the next one is shown once that
    // one is answered.
    std::optional<std::uint32_t> mostrada;

    // Uploads whose task runs; the progress window closes only when none is left.
    std::atomic<unsigned> activas{0};
    // Names each upload in its progress events, so that the shared window tells them apart.
    std::atomic<std::uint32_t> siguiente_subida{0};
    // Times the progress window was closed by anyone but the uploads themselves. Goes up only under
    // the answers' lock, together with the answer to the open questions (`cerrar_preguntas`).
    std::atomic<std::uint64_t> cierres_ventana{0};

    // Set together with sending the event, under this lock, so that the last one sent is what is kept;
    // by upload, forgotten when an upload starts with no other running.
    std::mutex mutex_progreso;
    std::map<std::uint32_t, ProgresoMostrado> progreso;

    // Remote origins the permission table admits for `subir_carpeta_cmd`; set by start-up.
    std::vector<PatronUrl> origenes_admitidos;
};

// Gives the next conflict id (counter lock, then the answers' lock inside it) and waits for its
// answer with `al_responder`. An earlier question under the same id is dropped (answered none).
// When no other question is shown, this one is: `al_mostrar` is called with it at once.
std::uint32_t registrar_conflicto(EstadoSubir& estado, std::string nombre, AlResponder al_responder,
                                  AlMostrar al_mostrar = {});

// The same for an upload that began when the window had been closed `cierres_vistos` times: when it
// has been closed since, nobody is there to answer and nothing is registered (none). The look and the
// registration are one step under the answers' lock, which the close takes too: a question is either
// refused here or answered by the close, never left waiting.
std::optional<std::uint32_t> registrar_conflicto_si_abierta(EstadoSubir& estado, std::uint64_t cierres_vistos,
                                                            std::string nombre, AlResponder al_responder,
                                                            AlMostrar al_mostrar = {});

// The questions still waiting for an answer, by id.
std::vector<ConflictoDetectado> preguntas_abiertas(EstadoSubir& estado);

// The question the page shows, if any: what a page that has only now started listening must be
// shown, since its event went out before it could hear it.
std::optional<ConflictoDetectado> pregunta_mostrada(EstadoSubir& estado);

// The progress a page that has only now started listening must be shown: the last events of each
// upload of the window, those that ended first, then those still running, each in the order they
// began (nothing of uploads of an earlier window).
std::vector<ProgresoMostrado> progreso_mostrado(EstadoSubir& estado);

// Body of `resolver_conflicto`: hands `eleccion` to the question `id` and forgets it; an unknown or
// already answered id does nothing. When it was the question shown, the next open one is shown.
void entregar_resolucion(EstadoSubir& estado, std::uint32_t id, const EleccionConflicto& eleccion);
std::expected<void, std::string> resolver_conflicto(EstadoSubir& estado, std::uint32_t id, EleccionConflicto eleccion);

// Takes the question `id` back unanswered (the application is closing): its upload hears none, as
// for a dropped question, and the next open one is shown. Does nothing once it has been answered.
void retirar_pregunta(EstadoSubir& estado, std::uint32_t id);

// The user closed the progress window: the close is counted and each open question answered none
// ("omitir"), as one step under the answers' lock; none is shown any more.
void cerrar_preguntas(EstadoSubir& estado);

}  // namespace quendra
