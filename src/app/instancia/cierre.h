#pragma once
// Ending the application from the tray: the question, then releasing the open documents, saving the
// windows' state, closing the preview window and exiting with code 0.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/fase_unica.h"

namespace quendra {

struct PasosCierre {
    // Puts the question; the answer comes later to the continuation (the application handle's
    // confirmar). No thread waits for the user.
    std::function<void(std::string, std::string, std::string, std::optional<std::string>, std::function<void(bool)>)>
        preguntar;
    // Runs the steps after an acceptance, which wait for the network, on a thread of their own (off
    // the main thread, and never waiting for a free thread of the shared pool).
    std::function<void(std::function<void()>)> en_tarea;
    // Said first once the person accepts: later launches are no longer handled here, but wait for
    // this process to end and take its place.
    std::function<void()> anunciar;
    // Closing is accepted: the stop every job gets (al_cerrar) is asked first, so that lookups,
    // reading programs and an install under way end while the documents are given back.
    std::function<void()> pedir_cierre;
    std::function<void()> liberar_todos;  // waits until every held document is released
    // The windows' state, then the preview window's closing, each done on the main thread: false
    // when the event loop has ended meanwhile (the step did not run).
    std::function<bool()> guardar_estado;
    std::function<bool()> cerrar_vista_previa;  // may be empty while there is no preview window
    // Asks the event loop to end with this code; false when the request cannot be delivered (the
    // loop is already ending).
    std::function<bool(int)> salir;
    // Closing is one phase: copies of these steps share it.
    std::shared_ptr<FaseUnica> fase = std::make_shared<FaseUnica>();
};

// Any thread; returns once the question is put. A second accepted close joins the one under way and
// returns when it ends. A closing that finds the event loop ended returns: the process ends only
// through the orderly exit after the loop (never from here). A refusal, or the application closing
// before an answer, changes nothing.
void confirmar_cierre(const PasosCierre& pasos);

}  // namespace quendra
