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

// Sends the queued releases in order, each on its document's line (a busy line is passed over until
// the next run). The first one without answer stops the run (it and the later ones wait for the next
// run) unless it is 12 h old, when it is dropped like an answered one. A release is never sent for a
// document whose listed copy holds its lock again; one left without answer is noted as such.
void procesar_pendientes_liberar(EstadoAbrir& estado, const RelojesAbrir& relojes = {},
                                 std::chrono::milliseconds limite = red::kLimiteBloqueo);

struct OpcionesLiberarTodos {
    // Time the pending uploads get before the locks go; closing must not wait longer.
    std::chrono::milliseconds plazo_subidas{20000};
    std::chrono::milliseconds limite = red::kLimiteBloqueo;
    RelojesAbrir relojes;
    // The person accepted closing: nothing opens the lines again (reanudar_documentos included).
    bool definitivo = false;
};

// Closing: stops on every document's line what has not started, waits for what is on its way (an
// open's download is cut off, its lock request answered first; it gives back a lock it may have been
// granted), then
// on each line uploads what is still waiting (within the time given; nothing newer after an upload
// on its way that got no answer) and gives back every lock held or maybe held, and runs the queue.
// The last upload sends only a read that is whole and settled, reading again until one is, and sends
// again what the server refuses for a while (409, 423, 5xx); a copy whose last version still did not
// go up is logged and listed for the next start (no_subidos.h), and no marker vouches for that version.
// A line still busy when the time for uploads and one release limit are out has its lock given back
// from here. Runs on the calling thread and threads of its own, never on the shared pool, and is
// bounded by those times. Closings never overlap: a second one joins the one under way and returns
// when it ends. The entries stay as they are: the application ends, or restarts, right after, and
// no open starts any more. A release that got no answer stays queued, noted as such.
void liberar_todos(Aplicacion& app, EstadoAbrir& estado, const OpcionesLiberarTodos& opciones = {});

// After liberar_todos, when the application does not end after all (an update whose new version
// could not be started): the listed copies, whose locks were given back, show so, and the lines take
// work again (unless the person has accepted closing meanwhile); the upkeep locks each copy again
// once it is in use, and its saves go on going up.
void reanudar_documentos(EstadoAbrir& estado);

}  // namespace quendra
