#pragma once
// Ending the application from the tray: the question, then releasing the open documents, saving the
// windows' state, closing the preview window and exiting with code 0.

#include <functional>
#include <memory>

#include "app/ventanas/confirmar.h"

namespace quendra {

struct PasosCierre {
    std::shared_ptr<Confirmaciones> confirmaciones;
    std::function<void()> liberar_todos;        // waits until every held document is released
    std::function<void()> guardar_estado;       // the windows' state (done on the main thread)
    std::function<void()> cerrar_vista_previa;  // may be empty while there is no preview window
    // Asks the event loop to end with this code; false when the request cannot be delivered.
    std::function<bool(int)> salir;
};

// A task on the asynchronous runtime (it waits for the user). Nothing after the exit request runs;
// a refusal changes nothing.
void confirmar_cierre(const PasosCierre& pasos);

}  // namespace quendra
