#include "acciones/abrir/linea.h"

namespace quendra {

namespace {

std::pair<std::string, std::string> id_de(std::string_view servidor, std::string_view clave) {
    while (servidor.ends_with('/')) servidor.remove_suffix(1);
    return {std::string(servidor), std::string(clave)};
}

// Runs the first queued job of the line, then hands the rest to a new task: one task per queued
// job, so that the line never keeps a pool thread between them. `tarea`: this task's number; a task
// a closing dropped (the line gone, or another task's) does nothing.
void correr(LineasDocumentos& lineas, const std::pair<std::string, std::string>& id, std::uint64_t tarea) {
    std::function<void()> trabajo;
    {
        std::lock_guard lock(lineas.mutex);
        const auto it = lineas.lineas.find(id);
        if (it == lineas.lineas.end() || it->second.tarea != tarea) return;
        it->second.tarea = 0;
        if (it->second.cola.empty()) {
            lineas.lineas.erase(it);
            lineas.soltada.notify_all();
            return;
        }
        trabajo = std::move(it->second.cola.front());
        it->second.cola.pop_front();
    }
    TurnoLinea turno(lineas, id);
    trabajo();
}

// Starts the task that runs the line's next queued work. The caller holds the lines' mutex.
void lanzar_siguiente(LineasDocumentos& lineas, const std::pair<std::string, std::string>& id, LineaDocumento& linea) {
    linea.tarea = ++lineas.tareas;
    linea.lanzar([&lineas, id, tarea = linea.tarea] { correr(lineas, id, tarea); });
}

// The line is let go by its holder: its next queued work starts, or the idle line goes. The
// caller holds the lines' mutex.
void soltar(LineasDocumentos& lineas, const std::pair<std::string, std::string>& id) {
    const auto it = lineas.lineas.find(id);
    if (it == lineas.lineas.end()) return;
    if (it->second.cola.empty() || !it->second.lanzar) {
        lineas.lineas.erase(it);
        lineas.soltada.notify_all();
        return;
    }
    // Still busy: the next task takes over.
    lanzar_siguiente(lineas, id, it->second);
}

}  // namespace

TurnoLinea::~TurnoLinea() {
    if (lineas_ == nullptr) return;
    std::lock_guard lock(lineas_->mutex);
    soltar(*lineas_, id_);
}

std::optional<TurnoLinea> tomar_linea(LineasDocumentos& lineas, std::string_view servidor, std::string_view clave,
                                      bool al_cerrar) {
    auto id = id_de(servidor, clave);
    std::lock_guard lock(lineas.mutex);
    if (lineas.cerradas && !al_cerrar) return std::nullopt;
    const auto [it, nueva] = lineas.lineas.try_emplace(id);
    if (!nueva && it->second.ocupada) return std::nullopt;
    it->second.ocupada = true;
    return TurnoLinea(lineas, std::move(id));
}

namespace {

void encolar(LineasDocumentos& lineas, const LanzarTarea& lanzar, std::pair<std::string, std::string> id,
             std::function<void()> trabajo) {
    auto& linea = lineas.lineas[id];
    linea.cola.push_back(std::move(trabajo));
    linea.lanzar = lanzar;
    if (linea.ocupada) return;
    linea.ocupada = true;
    lanzar_siguiente(lineas, id, linea);
}

}  // namespace

bool en_linea(LineasDocumentos& lineas, const LanzarTarea& lanzar, std::string_view servidor, std::string_view clave,
              std::function<void()> trabajo) {
    std::lock_guard lock(lineas.mutex);
    if (lineas.cerradas) return false;
    encolar(lineas, lanzar, id_de(servidor, clave), std::move(trabajo));
    return true;
}

std::optional<TurnoLinea> esperar_linea_al_cerrar(LineasDocumentos& lineas, std::string_view servidor,
                                                  std::string_view clave, std::chrono::steady_clock::time_point hasta) {
    auto id = id_de(servidor, clave);
    std::unique_lock lock(lineas.mutex);
    ++lineas.esperando_al_cerrar;
    const bool libre = lineas.soltada.wait_until(lock, hasta, [&] {
        const auto it = lineas.lineas.find(id);
        return it == lineas.lineas.end() || !it->second.ocupada;
    });
    --lineas.esperando_al_cerrar;
    if (!libre) return std::nullopt;
    lineas.lineas[id].ocupada = true;
    return TurnoLinea(lineas, std::move(id));
}

bool reabrir_lineas(LineasDocumentos& lineas) {
    std::lock_guard lock(lineas.mutex);
    if (lineas.cierre_definitivo) return false;
    if (lineas.cerradas) lineas.parada = std::stop_source();
    lineas.cerradas = false;
    return true;
}

std::stop_token parada_lineas(LineasDocumentos& lineas) {
    std::lock_guard lock(lineas.mutex);
    return lineas.parada.get_token();
}

bool linea_ocupada(LineasDocumentos& lineas, std::string_view servidor, std::string_view clave) {
    std::lock_guard lock(lineas.mutex);
    const auto it = lineas.lineas.find(id_de(servidor, clave));
    return it != lineas.lineas.end() && it->second.ocupada;
}

bool lineas_cerradas(LineasDocumentos& lineas) {
    std::lock_guard lock(lineas.mutex);
    return lineas.cerradas;
}

std::vector<std::pair<std::string, std::string>> cerrar_lineas(LineasDocumentos& lineas, bool definitivo) {
    std::vector<std::pair<std::string, std::string>> ocupadas;
    std::lock_guard lock(lineas.mutex);
    lineas.cerradas = true;
    lineas.cierre_definitivo = lineas.cierre_definitivo || definitivo;
    lineas.parada.request_stop();
    for (auto it = lineas.lineas.begin(); it != lineas.lineas.end();) {
        it->second.cola.clear();
        if (it->second.tarea != 0) {
            // Its task waits for a pool thread and nothing of it has started: the line is idle.
            it = lineas.lineas.erase(it);
            continue;
        }
        if (it->second.ocupada) ocupadas.push_back(it->first);
        ++it;
    }
    lineas.soltada.notify_all();
    return ocupadas;
}

}  // namespace quendra
