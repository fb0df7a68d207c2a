/*
 * Implements the application handle on top of the Qt shell. Main-thread work and events go through
 * the shell's publisher, and jobs go to the launchers that start-up supplies. Closing is one
 * shared stop source, requested by pedir_cierre or by the aboutToQuit signal, each under the mutex
 * that antes_del_cierre holds while its step runs. A step therefore runs entirely before the stop
 * or not at all.
 */
#include "shell/aplicacion_qt.h"

#include <QCoreApplication>

#include "shell/arrastre.h"

namespace quendra::shell {

AplicacionQt::AplicacionQt(Shell& shell, std::filesystem::path carpeta, LanzadoresTareas lanzadores)
    : publicar_(shell.publicador()),
      shell_(shell),
      carpeta_(std::move(carpeta)),
      lanzadores_(std::move(lanzadores)),
      cierre_(std::make_shared<std::stop_source>(lanzadores_.cierre.value_or(std::stop_source()))) {
    if (auto* qapp = QCoreApplication::instance()) {
        // Captures the shared pointers by value rather than this, so the connection keeps the stop
        // source and mutex alive even if the handle is gone when the application quits.
        QObject::connect(qapp, &QCoreApplication::aboutToQuit, qapp, [cierre = cierre_, mutex = mutex_cierre_] {
            const std::lock_guard lock(*mutex);
            cierre->request_stop();
        });
    }
}

void AplicacionQt::pedir_cierre() {
    const std::lock_guard lock(*mutex_cierre_);
    cierre_->request_stop();
}

bool AplicacionQt::antes_del_cierre(const std::function<void()>& paso) {
    const std::lock_guard lock(*mutex_cierre_);
    // Once the stop is requested, paso is skipped and false answered. paso runs under the lock, so
    // a concurrent closing request waits for it to finish.
    if (cierre_->stop_requested()) return false;
    paso();
    return true;
}

bool AplicacionQt::en_hilo_principal(std::function<void()> tarea) { return publicar_(std::move(tarea)); }

void AplicacionQt::lanzar_tarea(std::function<void()> tarea) { lanzadores_.tarea(std::move(tarea)); }

void AplicacionQt::lanzar_bloqueante(std::function<void()> tarea) { lanzadores_.bloqueante(std::move(tarea)); }

void AplicacionQt::lanzar_tarea_con_parada(AlSalir al_salir, std::function<void(std::stop_token)> tarea) {
    // An empty launcher falls back to the base class's handling.
    if (lanzadores_.tarea_con_parada) {
        lanzadores_.tarea_con_parada(std::move(tarea), al_salir);
        return;
    }
    Aplicacion::lanzar_tarea_con_parada(al_salir, std::move(tarea));
}

void AplicacionQt::lanzar_bloqueante_con_parada(AlSalir al_salir, std::function<void(std::stop_token)> tarea) {
    if (lanzadores_.bloqueante_con_parada) {
        lanzadores_.bloqueante_con_parada(std::move(tarea), al_salir);
        return;
    }
    Aplicacion::lanzar_bloqueante_con_parada(al_salir, std::move(tarea));
}

void AplicacionQt::lanzar_hilo(std::function<void()> tarea) {
    // Without a thread to spare, a pool thread is better than never closing.
    if (!hilos_.lanzar(tarea)) lanzadores_.tarea(std::move(tarea));
}

std::expected<bool, std::string> AplicacionQt::arrastrar_ficheros(const std::vector<std::filesystem::path>& rutas) {
    return shell::arrastrar_ficheros(&shell_, rutas);
}

void AplicacionQt::emitir(std::string_view evento, std::string carga_json, std::optional<std::string> ventana) {
    // Any thread: the delivery itself happens on the main thread; once the shell is gone it is dropped.
    publicar_([s = &shell_, e = std::string(evento), c = std::move(carga_json), v = std::move(ventana)]() mutable {
        s->emitir(std::move(e), std::move(c), std::move(v));
    });
}

}  // namespace quendra::shell
