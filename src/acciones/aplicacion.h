#pragma once
// The application handle: the one interface through which the Qt-free layers reach windows, events,
// the main thread, the task runtime and the application's folders. The shell implements it; tests use
// a recording double. Grows as features need more of the shell; every addition stays Qt-free.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quendra {

class Aplicacion {
public:
    virtual ~Aplicacion() = default;

    // Runs `tarea` on the main thread (the one that owns every window). False when the event loop
    // is gone and the task will never run.
    virtual bool en_hilo_principal(std::function<void()> tarea) = 0;

    // Starts `tarea` on the asynchronous runtime's task pool, without keeping a handle to it.
    virtual void lanzar_tarea(std::function<void()> tarea) = 0;

    // Starts long file, archive or external-program work on the runtime's blocking pool.
    virtual void lanzar_bloqueante(std::function<void()> tarea) = 0;

    // Sends an event with a JSON payload (compact JSON text) to one window by label, or to every
    // window when `ventana` is empty.
    virtual void emitir(std::string_view evento, std::string carga_json, std::optional<std::string> ventana) = 0;

    // The application folder ("config.json", "arranque.log", ...).
    virtual std::filesystem::path carpeta_aplicacion() const = 0;

protected:
    Aplicacion() = default;
    Aplicacion(const Aplicacion&) = delete;
    Aplicacion& operator=(const Aplicacion&) = delete;
};

}  // namespace quendra
