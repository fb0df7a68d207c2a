#include "soporte/aplicacion_prueba.h"

#include <utility>

namespace quendra::pruebas {

AplicacionPrueba::AplicacionPrueba(std::filesystem::path carpeta, OpcionesRuntime opciones)
    : carpeta_(std::move(carpeta)), runtime_(opciones) {}

AplicacionPrueba::~AplicacionPrueba() {
    // Own threads are waited for first, so one still running can still reach a runtime that has
    // not stopped.
    hilos_.esperar();
    runtime_.detener();
}

bool AplicacionPrueba::en_hilo_principal(std::function<void()> tarea) {
    std::lock_guard lock(mutex_);
    // Once closed, a task is refused instead of queued, since no one will drain the queue any
    // more.
    if (principal_cerrado_) {
        return false;
    }
    principal_.push_back(std::move(tarea));
    return true;
}

void AplicacionPrueba::lanzar_tarea(std::function<void()> tarea) {
    {
        std::lock_guard lock(mutex_);
        // Counted under the lock before the runtime has it, so tareas_lanzadas includes tasks not
        // yet run; lanzar_bloqueante is not counted.
        ++tareas_;
    }
    runtime_.lanzar(std::move(tarea));
}

void AplicacionPrueba::lanzar_bloqueante(std::function<void()> tarea) { runtime_.lanzar_bloqueante(std::move(tarea)); }

void AplicacionPrueba::lanzar_hilo(std::function<void()> tarea) {
    // The task is passed by copy, not moved, so it is still whole here: if no thread could be had
    // it runs on the caller's thread instead of being lost.
    if (!hilos_.lanzar(tarea)) tarea();
}

void AplicacionPrueba::emitir(std::string_view evento, std::string carga_json, std::optional<std::string> ventana) {
    std::lock_guard lock(mutex_);
    eventos_.push_back({std::string(evento), std::move(carga_json), std::move(ventana)});
}

void AplicacionPrueba::fijar_estados(EstadoAbrir* abrir, EstadoSubir* subir, EstadoVistaPrevia* vista_previa) {
    std::lock_guard lock(mutex_);
    estado_abrir_ = abrir;
    estado_subir_ = subir;
    estado_vista_previa_ = vista_previa;
}

EstadoAbrir* AplicacionPrueba::estado_abrir() {
    std::lock_guard lock(mutex_);
    return estado_abrir_;
}

EstadoSubir* AplicacionPrueba::estado_subir() {
    std::lock_guard lock(mutex_);
    return estado_subir_;
}

EstadoVistaPrevia* AplicacionPrueba::estado_vista_previa() {
    std::lock_guard lock(mutex_);
    return estado_vista_previa_;
}

std::size_t AplicacionPrueba::atender_hilo_principal() {
    std::deque<std::function<void()>> pendientes;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and run outside it, so a task that queues another does not
        // deadlock on mutex_. The new one waits for the next call: with 3 queued, one of which
        // queues a fourth, this returns 3 and the fourth stays.
        pendientes.swap(principal_);
    }
    for (auto& t : pendientes) {
        t();
    }
    return pendientes.size();
}

void AplicacionPrueba::cerrar_hilo_principal() {
    std::lock_guard lock(mutex_);
    principal_cerrado_ = true;
    // Tasks still queued are dropped unrun.
    principal_.clear();
}

std::vector<EventoEmitido> AplicacionPrueba::eventos() const {
    std::lock_guard lock(mutex_);
    return eventos_;
}

void AplicacionPrueba::mostrar_aviso(std::string titulo, std::string texto, std::string extension) {
    std::lock_guard lock(mutex_);
    avisos_.push_back({std::move(titulo), std::move(texto), std::move(extension)});
}

void AplicacionPrueba::confirmar(std::string titulo, std::string texto, std::string si, std::optional<std::string> no,
                                 std::function<void(bool)> fin) {
    bool respuesta = false;
    {
        std::lock_guard lock(mutex_);
        confirmaciones_.push_back({std::move(titulo), std::move(texto), std::move(si), std::move(no)});
        // The answer is read under the lock but fin runs after it is released, so fin may call
        // back into this object.
        respuesta = respuesta_confirmar_;
    }
    if (fin) fin(respuesta);
}

std::vector<AvisoMostrado> AplicacionPrueba::avisos() const {
    std::lock_guard lock(mutex_);
    return avisos_;
}

std::vector<ConfirmacionPedida> AplicacionPrueba::confirmaciones() const {
    std::lock_guard lock(mutex_);
    return confirmaciones_;
}

void AplicacionPrueba::fijar_respuesta_confirmar(bool respuesta) {
    std::lock_guard lock(mutex_);
    respuesta_confirmar_ = respuesta;
}

std::expected<bool, std::string> AplicacionPrueba::arrastrar_ficheros(const std::vector<std::filesystem::path>& rutas) {
    std::lock_guard lock(mutex_);
    arrastres_.push_back(rutas);
    // Every call gets the same stored answer until fijar_respuesta_arrastre changes it.
    return respuesta_arrastre_;
}

std::vector<std::vector<std::filesystem::path>> AplicacionPrueba::arrastres() const {
    std::lock_guard lock(mutex_);
    return arrastres_;
}

void AplicacionPrueba::fijar_respuesta_arrastre(std::expected<bool, std::string> respuesta) {
    std::lock_guard lock(mutex_);
    respuesta_arrastre_ = std::move(respuesta);
}

std::size_t AplicacionPrueba::tareas_lanzadas() const {
    std::lock_guard lock(mutex_);
    return tareas_;
}

}  // namespace quendra::pruebas
