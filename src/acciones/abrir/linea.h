#pragma once
// One line of work per opened document (its server and key): every request that changes the
// document's state on the server and every change to its copy runs on that line, one after another,
// in the order asked for. A line is made when work is first asked of it and goes once it is idle.
// No pool thread ever waits for a line: queued work runs as tasks of the pool, one task after the
// other, and whoever finds a line busy either queues its work behind or passes the document over.
// Only closing, on threads of its own, waits for a busy line, within its limits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendra {

// Starts a task on the pool (the application handle's lanzar_tarea).
using LanzarTarea = std::function<void(std::function<void()>)>;

struct LineaDocumento {
    bool ocupada = false;
    std::deque<std::function<void()>> cola;
    // How the line's next queued work is started once the line is let go.
    LanzarTarea lanzar;
    // The pool task started to run the queued work and not yet running (0: none): until it runs,
    // the line is busy with nothing under way, and closing drops it with the queue.
    std::uint64_t tarea = 0;
};

struct LineasDocumentos {
    std::mutex mutex;
    // By server (without trailing "/") and key.
    std::map<std::pair<std::string, std::string>, LineaDocumento> lineas;
    // Set once closing (or an update's install) has started: work queued afterwards is dropped, and
    // what was queued and had not started is dropped with it.
    bool cerradas = false;
    // The person accepted closing: the lines never take work again.
    bool cierre_definitivo = false;
    // Requested when closing starts, and a new one once the lines take work again: work takes the
    // token when it is asked for, so what began before a closing stays stopped after it.
    std::stop_source parada;
    // A line was let go (closing waits for the busy ones).
    std::condition_variable soltada;
    // Closing's threads waiting for a busy line.
    std::size_t esperando_al_cerrar = 0;
    // One closing at a time: set while one runs; `cierres` counts those that ended, so that a second
    // one joins the one under way and ends with it.
    bool cerrando = false;
    std::uint64_t cierres = 0;
    // Numbers the lines' pool tasks, so that one a closing dropped does nothing when it runs.
    std::uint64_t tareas = 0;
};

// The line held by whoever took it; let go (and its queued work started) when this is destroyed.
class TurnoLinea final {
public:
    TurnoLinea(LineasDocumentos& lineas, std::pair<std::string, std::string> id) : lineas_(&lineas), id_(std::move(id)) {}
    TurnoLinea(TurnoLinea&& otro) noexcept : lineas_(std::exchange(otro.lineas_, nullptr)), id_(std::move(otro.id_)) {}
    TurnoLinea& operator=(TurnoLinea&&) = delete;
    TurnoLinea(const TurnoLinea&) = delete;
    TurnoLinea& operator=(const TurnoLinea&) = delete;
    ~TurnoLinea();

private:
    LineasDocumentos* lineas_;
    std::pair<std::string, std::string> id_;
};

// The document's line, when nobody is on it: the caller runs its work in place, now. None when the
// line is busy (the caller passes the document over, or queues behind with en_linea), and once the
// lines are closed, unless `al_cerrar` (closing's own work).
std::optional<TurnoLinea> tomar_linea(LineasDocumentos& lineas, std::string_view servidor, std::string_view clave,
                                      bool al_cerrar = false);

// Queues `trabajo` on the document's line; it runs as a task once what is before it has ended.
// False (and nothing queued) once the lines are closed.
bool en_linea(LineasDocumentos& lineas, const LanzarTarea& lanzar, std::string_view servidor, std::string_view clave,
              std::function<void()> trabajo);

// Whether something runs on, or waits for, the document's line.
bool linea_ocupada(LineasDocumentos& lineas, std::string_view servidor, std::string_view clave);

// Whether closing has started: work under way stops before its next request.
bool lineas_cerradas(LineasDocumentos& lineas);

// The stop of work asked for now: requested once a closing starts, even if the lines take work
// again afterwards.
std::stop_token parada_lineas(LineasDocumentos& lineas);

// Closes the lines: the work queued on them that has not started is dropped, no more is taken, and
// the work under way is told to stop. `definitivo`: the person accepted closing, and the lines are
// never opened again. Answers the documents whose line was busy (work on its way).
std::vector<std::pair<std::string, std::string>> cerrar_lineas(LineasDocumentos& lineas, bool definitivo = false);

// The lines take work again (an update's install that could not start the new version); false, and
// they stay closed, once the person has accepted closing.
bool reabrir_lineas(LineasDocumentos& lineas);

// Closing's own wait for a document's line: the line once whoever is on it lets go, even though
// the lines are closed; none when `hasta` comes first. Only on closing's own threads.
std::optional<TurnoLinea> esperar_linea_al_cerrar(LineasDocumentos& lineas, std::string_view servidor,
                                                  std::string_view clave, std::chrono::steady_clock::time_point hasta);

}  // namespace quendra
