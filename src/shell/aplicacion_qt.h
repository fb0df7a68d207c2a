#pragma once
// The application handle of the running program: windows and events through the shell, tasks through
// the runtime the start-up hands in.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "acciones/aplicacion.h"
#include "shell/shell.h"
#include "util/hilos_propios.h"

namespace quendra::shell {

struct LanzadoresTareas {
    using ConParada = std::function<void(std::function<void(std::stop_token)>, AlSalir)>;
    std::function<void(std::function<void()>)> tarea;
    std::function<void(std::function<void()>)> bloqueante;
    // Jobs that declare how the exit meets them; empty: posted as the two above, with al_cerrar.
    ConParada tarea_con_parada{};
    ConParada bloqueante_con_parada{};
    // The stop al_cerrar gives (the runtime's own, so that every job hears the same); none: one of
    // the handle's own.
    std::optional<std::stop_source> cierre{};
};

class AplicacionQt final : public Aplicacion {
public:
    AplicacionQt(Shell& shell, std::filesystem::path carpeta, LanzadoresTareas lanzadores);

    bool en_hilo_principal(std::function<void()> tarea) override;
    void lanzar_tarea(std::function<void()> tarea) override;
    void lanzar_bloqueante(std::function<void()> tarea) override;
    void lanzar_hilo(std::function<void()> tarea) override;
    void lanzar_tarea_con_parada(AlSalir al_salir, std::function<void(std::stop_token)> tarea) override;
    void lanzar_bloqueante_con_parada(AlSalir al_salir, std::function<void(std::stop_token)> tarea) override;
    // Waits for the threads lanzar_hilo started: once the event loop has ended, before the pools stop.
    void esperar_hilos() { hilos_.esperar(); }
    void emitir(std::string_view evento, std::string carga_json, std::optional<std::string> ventana) override;
    std::filesystem::path carpeta_aplicacion() const override { return carpeta_; }
    // Requested once closing is accepted (pedir_cierre), and when the event loop is about to end.
    std::stop_token al_cerrar() const override { return cierre_->get_token(); }
    void pedir_cierre() override;
    bool antes_del_cierre(const std::function<void()>& paso) override;
    std::expected<bool, std::string> arrastrar_ficheros(const std::vector<std::filesystem::path>& rutas) override;

    // The managed states start-up registers; they outlive the handle.
    EstadoAbrir* estado_abrir() override { return estado_abrir_; }
    void registrar_estado_abrir(EstadoAbrir& estado) { estado_abrir_ = &estado; }
    EstadoSubir* estado_subir() override { return estado_subir_; }
    void registrar_estado_subir(EstadoSubir& estado) { estado_subir_ = &estado; }
    EstadoVistaPrevia* estado_vista_previa() override { return estado_vista_previa_; }
    void registrar_estado_vista_previa(EstadoVistaPrevia& estado) { estado_vista_previa_ = &estado; }

private:
    Shell::Publicador publicar_;
    Shell& shell_;
    std::filesystem::path carpeta_;
    LanzadoresTareas lanzadores_;
    EstadoAbrir* estado_abrir_ = nullptr;
    EstadoSubir* estado_subir_ = nullptr;
    EstadoVistaPrevia* estado_vista_previa_ = nullptr;
    std::shared_ptr<std::stop_source> cierre_;
    // Held while closing is asked for, and while a step that closing must not cross runs.
    std::shared_ptr<std::mutex> mutex_cierre_ = std::make_shared<std::mutex>();
    HilosPropios hilos_;  // last: waited for before the rest goes
};

}  // namespace quendra::shell
