#pragma once
// A recording double of the application handle: a real task runtime behind lanzar_tarea and
// lanzar_bloqueante, a main-thread queue the test drains itself, the events emitted, and managed
// states the test chooses.
//
// Destroy it before whatever its tasks touch: its destructor stops the runtime first, which ends the
// running tasks and drops (destroys) the queued ones.

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "acciones/aplicacion.h"
#include "app/arranque/runtime.h"
#include "util/hilos_propios.h"

namespace quendra::pruebas {

struct EventoEmitido {
    std::string evento;
    std::string carga_json;
    std::optional<std::string> ventana;
    bool operator==(const EventoEmitido&) const = default;
};

struct AvisoMostrado {
    std::string titulo;
    std::string texto;
    std::string extension;
    bool operator==(const AvisoMostrado&) const = default;
};

struct ConfirmacionPedida {
    std::string titulo;
    std::string texto;
    std::string si;
    std::optional<std::string> no;
    bool operator==(const ConfirmacionPedida&) const = default;
};

class AplicacionPrueba final : public Aplicacion {
public:
    // Small pools by default: tests rarely need more, and many tests build one.
    explicit AplicacionPrueba(std::filesystem::path carpeta = {}, OpcionesRuntime opciones = {2, 2});
    ~AplicacionPrueba() override;

    bool en_hilo_principal(std::function<void()> tarea) override;
    void lanzar_tarea(std::function<void()> tarea) override;
    void lanzar_bloqueante(std::function<void()> tarea) override;
    // On a thread of its own, waited for by the destructor before the runtime stops.
    void lanzar_hilo(std::function<void()> tarea) override;
    void emitir(std::string_view evento, std::string carga_json, std::optional<std::string> ventana) override;
    std::filesystem::path carpeta_aplicacion() const override { return carpeta_; }
    std::stop_token al_cerrar() const override { return cierre_.get_token(); }
    void mostrar_aviso(std::string titulo, std::string texto, std::string extension) override;
    // Recorded and answered at once with what fijar_respuesta_confirmar set (false by default).
    void confirmar(std::string titulo, std::string texto, std::string si, std::optional<std::string> no,
                   std::function<void(bool)> fin) override;
    // Recorded; answers what fijar_respuesta_arrastre set (refused, false, by default).
    std::expected<bool, std::string> arrastrar_ficheros(const std::vector<std::filesystem::path>& rutas) override;
    EstadoAbrir* estado_abrir() override;
    EstadoSubir* estado_subir() override;
    EstadoVistaPrevia* estado_vista_previa() override;

    // --- what the test controls and reads -------------------------------------------------------
    Runtime& runtime() { return runtime_; }
    void fijar_estados(EstadoAbrir* abrir, EstadoSubir* subir, EstadoVistaPrevia* vista_previa);

    // Runs the main-thread tasks queued so far on the calling thread (the test plays the main
    // thread); answers how many ran.
    std::size_t atender_hilo_principal();
    // After this, en_hilo_principal refuses (the event loop is gone).
    void cerrar_hilo_principal();
    // Requests al_cerrar, as the application does once closing is accepted; antes_del_cierre's steps
    // and this exclude each other, as in the application.
    void pedir_cierre() override {
        std::lock_guard lock(mutex_cierre_);
        cierre_.request_stop();
    }
    bool antes_del_cierre(const std::function<void()>& paso) override {
        std::lock_guard lock(mutex_cierre_);
        if (cierre_.stop_requested()) return false;
        paso();
        return true;
    }

    std::vector<EventoEmitido> eventos() const;
    std::vector<AvisoMostrado> avisos() const;
    std::vector<ConfirmacionPedida> confirmaciones() const;
    void fijar_respuesta_confirmar(bool respuesta);
    std::vector<std::vector<std::filesystem::path>> arrastres() const;
    void fijar_respuesta_arrastre(std::expected<bool, std::string> respuesta);
    std::size_t tareas_lanzadas() const;

private:
    std::filesystem::path carpeta_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> principal_;
    bool principal_cerrado_ = false;
    std::vector<EventoEmitido> eventos_;
    std::vector<AvisoMostrado> avisos_;
    std::vector<ConfirmacionPedida> confirmaciones_;
    bool respuesta_confirmar_ = false;
    std::vector<std::vector<std::filesystem::path>> arrastres_;
    std::expected<bool, std::string> respuesta_arrastre_{false};
    std::size_t tareas_ = 0;
    EstadoAbrir* estado_abrir_ = nullptr;
    EstadoSubir* estado_subir_ = nullptr;
    EstadoVistaPrevia* estado_vista_previa_ = nullptr;
    std::stop_source cierre_;
    std::mutex mutex_cierre_;
    Runtime runtime_;  // built after, and stopped before, everything its tasks may touch
    HilosPropios hilos_;  // last: waited for before the runtime stops
};

}  // namespace quendra::pruebas
