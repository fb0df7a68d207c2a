#include "app/ventanas/pasos_ventana.h"

#include <QWebEngineView>

#include <future>
#include <memory>

#include "shell/ventana.h"

namespace quendra {

void mostrar_dialogo(shell::VentanaWeb& v) {
    v.setWindowFlags((v.windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) &
                     ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    v.show();
    v.raise();
    v.activateWindow();
    v.vista()->setFocus();
}

bool en_principal_y_esperar(shell::Shell& shell, std::function<void()> tarea) {
    std::future<void> futuro;
    {
        // Only the posted step holds the promise: dropped unrun, it breaks it, which ends the wait.
        auto hecho = std::make_shared<std::promise<void>>();
        futuro = hecho->get_future();
        if (!shell.en_hilo_principal([tarea = std::move(tarea), hecho] {
                tarea();
                hecho->set_value();
            })) {
            return false;
        }
    }
    try {
        futuro.get();
        return true;
    } catch (const std::future_error&) {
        return false;  // dropped unrun: the loop ended first
    }
}

}  // namespace quendra
