#pragma once
// The application handle: the one interface through which the Qt-free layers reach windows, events,
// the main thread, the task runtime and the application's folders. The shell implements it; tests use
// a recording double. Grows as features need more of the shell; every addition stays Qt-free.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/al_salir.h"
#include "util/arranque_log.h"

namespace quendra {

// Managed states: each lives for the whole run, registered by start-up, and is reached through the
// handle. Their subsystems define them.
struct EstadoAbrir;
struct EstadoSubir;
struct EstadoVistaPrevia;
// The window steps of a configuration save (acciones/configuracion/configuracion.h).
struct PasosVentanaConfiguracion;
// What an update run needs of the windows and the rest of the application (acciones/actualizar/flujo.h).
struct EntornoActualizacion;
// The window steps of folder upload, the file chooser and the clipboard list (acciones/subir/ventana.h).
struct PasosVentanaSubir;
// The window operations of the floating windows, chat and preview (acciones/vista_previa/flotante.h).
struct VentanasFlotantes;
// The command dispatcher's order of each window's synchronous calls (comandos/despachador.cpp).
struct TurnosVentanas;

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

    // The same two for a job that gets closing's stop (al_cerrar) and declares how the exit meets it
    // (util/al_salir.h). The two above are jobs the exit waits for, within its bound.
    virtual void lanzar_tarea_con_parada(AlSalir al_salir, std::function<void(std::stop_token)> tarea) {
        (void)al_salir;
        lanzar_tarea([tarea = std::move(tarea), parada = al_cerrar()] { tarea(parada); });
    }
    virtual void lanzar_bloqueante_con_parada(AlSalir al_salir, std::function<void(std::stop_token)> tarea) {
        (void)al_salir;
        lanzar_bloqueante([tarea = std::move(tarea), parada = al_cerrar()] { tarea(parada); });
    }

    // Starts `tarea` on a thread of its own, never on the shared pools: closing's steps (the tray's
    // close, an update's install), which must not wait for a free pool thread. The application
    // waits for these threads before it stops its pools.
    virtual void lanzar_hilo(std::function<void()> tarea) = 0;

    // Sends an event with a JSON payload (compact JSON text) to one window by label, or to every
    // window when `ventana` is empty.
    virtual void emitir(std::string_view evento, std::string carga_json, std::optional<std::string> ventana) = 0;

    // The application folder ("config.json", "arranque.log", ...).
    virtual std::filesystem::path carpeta_aplicacion() const = 0;

    // Requested once the application starts to close, so that waits with no end of their own (a
    // program a person works in) end with it. Never requested by a handle that does not close.
    virtual std::stop_token al_cerrar() const { return {}; }

    // Closing is accepted: requests al_cerrar. Waits for a step of antes_del_cierre under way.
    virtual void pedir_cierre() {}

    // Runs `paso`, a step closing must not see half done or done after it (switching the installed
    // version, starting it), unless closing has been asked for; never while closing is being asked
    // for. False when it did not run.
    virtual bool antes_del_cierre(const std::function<void()>& paso) {
        if (al_cerrar().stop_requested()) return false;
        paso();
        return true;
    }

    // Drags local files out of the application, offering the copy action; only on the main thread,
    // while the user holds the mouse button. Returns when the drag is over: whether the drop target
    // took the files, or the system's error text. A handle without windows cannot drag.
    virtual std::expected<bool, std::string> arrastrar_ficheros(const std::vector<std::filesystem::path>& rutas) {
        (void)rutas;
        return std::unexpected(std::string("no hay ventanas desde las que arrastrar"));
    }

    // A short notice in the notice window: title, text and a file extension that picks its icon
    // ("" for none). Returns at once; a notice that cannot be shown is dropped. Until setup sets the
    // notice window (fijar_ventanas_aviso), the notice's title goes to the start-up log instead.
    virtual void mostrar_aviso(std::string titulo, std::string texto, std::string extension) {
        if (avisar_) {
            avisar_(std::move(titulo), std::move(texto), std::move(extension));
            return;
        }
        escribir_log("aviso sin ventana de avisos: " + titulo);
    }

    // A confirmation window with the button `si` and, when given, the button `no`. Returns at once;
    // `fin` (may be empty) gets the user's answer later, once: true for `si`, false for the other
    // button or a closed window (a window with one button gives true once pressed or closed by the
    // person), and false when the application closes first or the window cannot be shown. Nobody waits for the user on a thread. Until setup sets the windows,
    // nothing is asked and the answer is false.
    virtual void confirmar(std::string titulo, std::string texto, std::string si, std::optional<std::string> no,
                           std::function<void(bool)> fin = {}) {
        if (preguntar_) {
            preguntar_(std::move(titulo), std::move(texto), std::move(si), std::move(no), std::move(fin));
            return;
        }
        escribir_log("confirmacion sin ventana: " + titulo);
        if (fin) fin(false);
    }

    // The notice window and the confirmation windows, once setup has built them (on the main thread,
    // before any page or task can reach them).
    using Avisar = std::function<void(std::string, std::string, std::string)>;
    using Preguntar = std::function<void(std::string, std::string, std::string, std::optional<std::string>,
                                        std::function<void(bool)>)>;
    void fijar_ventanas_aviso(Avisar avisar, Preguntar preguntar) {
        avisar_ = std::move(avisar);
        preguntar_ = std::move(preguntar);
    }

    // The managed states; none until start-up registers them (a command that needs one is then
    // refused before its body runs).
    virtual EstadoAbrir* estado_abrir() { return nullptr; }
    virtual EstadoSubir* estado_subir() { return nullptr; }
    virtual EstadoVistaPrevia* estado_vista_previa() { return nullptr; }

    // The window steps of a configuration save: set once by setup, on the main thread, before any
    // page can call a command; none in a handle without windows.
    const PasosVentanaConfiguracion* pasos_configuracion() const { return pasos_configuracion_.get(); }
    void fijar_pasos_configuracion(std::shared_ptr<const PasosVentanaConfiguracion> pasos) {
        pasos_configuracion_ = std::move(pasos);
    }

    // The window steps of folder upload, the file chooser and the clipboard list: set once by setup,
    // on the main thread, before any page can call a command; none in a handle without windows. The
    // steps are shared, so a task keeps them alive for as long as it uses them.
    std::shared_ptr<const PasosVentanaSubir> pasos_subir() const { return pasos_subir_; }
    void fijar_pasos_subir(std::shared_ptr<const PasosVentanaSubir> pasos) { pasos_subir_ = std::move(pasos); }

    // The pages' file scope (the files and folders handed to them through the pickers, the clipboard
    // list or a folder upload): whether an absolute, lexically normal path is in it. Set once by
    // setup, before any page can call a command; empty in a handle without windows (nothing is in it).
    using AdmiteRuta = std::function<bool(const std::filesystem::path&)>;
    const AdmiteRuta& ambito_ficheros() const { return ambito_ficheros_; }
    void fijar_ambito_ficheros(AdmiteRuta admite) { ambito_ficheros_ = std::move(admite); }

    // The floating windows' operations: set once by setup, on the main thread, before any page can
    // call a command; none in a handle without windows.
    std::shared_ptr<const VentanasFlotantes> ventanas_flotantes() const { return ventanas_flotantes_; }
    void fijar_ventanas_flotantes(std::shared_ptr<const VentanasFlotantes> v) { ventanas_flotantes_ = std::move(v); }

    // The update flow's steps: set once by setup, before the watcher or a page can start a run; none
    // in a handle without windows.
    std::shared_ptr<const EntornoActualizacion> entorno_actualizacion() const { return entorno_actualizacion_; }
    void fijar_entorno_actualizacion(std::shared_ptr<const EntornoActualizacion> entorno) {
        entorno_actualizacion_ = std::move(entorno);
    }

    // The dispatcher's own bookkeeping of synchronous calls, made by it on first use (on the main
    // thread, where those calls arrive); it lives as long as this handle.
    std::shared_ptr<TurnosVentanas>& turnos_ventanas() { return turnos_ventanas_; }

protected:
    Aplicacion() = default;
    Aplicacion(const Aplicacion&) = delete;
    Aplicacion& operator=(const Aplicacion&) = delete;

private:
    std::shared_ptr<const PasosVentanaConfiguracion> pasos_configuracion_;
    std::shared_ptr<const EntornoActualizacion> entorno_actualizacion_;
    std::shared_ptr<const PasosVentanaSubir> pasos_subir_;
    std::shared_ptr<const VentanasFlotantes> ventanas_flotantes_;
    std::shared_ptr<TurnosVentanas> turnos_ventanas_;
    AdmiteRuta ambito_ficheros_;
    Avisar avisar_;
    Preguntar preguntar_;
};

}  // namespace quendra
