#pragma once
// Giving server locks back: the queue of releases of documents no longer in use, and the release
// of every held lock when the application closes or installs an update.

#include <chrono>
#include <functional>

#include "acciones/abrir/estado.h"
#include "acciones/aplicacion.h"
#include "red/api.h"

namespace quendra {

// The clocks the releases and the upkeep read; tests move them by hand.
struct RelojesAbrir {
    std::function<RelojMonotono::time_point()> monotono = [] { return RelojMonotono::now(); };
    std::function<RelojPared::time_point()> pared = [] { return RelojPared::now(); };
};

// How long a release without answer stays queued.
inline constexpr std::chrono::hours kVidaPendiente{12};

// Sends the queued releases in order. The first one without answer stops the run (it and the later
// ones wait for the next run) unless it is 12 h old, when it is dropped like an answered one. A
// release is never sent for a document whose lock is held again (listed, or by an open under way),
// nor twice at once; while it is on its way, an open of the document waits for its answer before
// asking for the lock, and one left without answer is noted as such.
void procesar_pendientes_liberar(EstadoAbrir& estado, const RelojesAbrir& relojes = {},
                                 std::chrono::milliseconds limite = red::kLimiteBloqueo);

struct OpcionesLiberarTodos {
    // Time the pending uploads get before the locks go; closing must not wait longer.
    std::chrono::milliseconds plazo_subidas{20000};
    std::chrono::milliseconds limite = red::kLimiteBloqueo;
    RelojesAbrir relojes;
};

// Uploads what is still waiting (within the time given), then releases every held lock and runs
// the queue. The entries stay as they are: the application ends, or restarts, right after.
void liberar_todos(Aplicacion& app, EstadoAbrir& estado, const OpcionesLiberarTodos& opciones = {});

}  // namespace quendra
