/*
 * Builds owner texts, as "id-start" marks, from three real processes: this one, its parent and a
 * reaped child.
 */
#include "soporte/duenos.h"

#include <unistd.h>

#include "plataforma/uso.h"
#include "soporte/corte.h"

namespace quendra::pruebas {

DuenosPrueba duenos_prueba() {
    const auto propio = static_cast<std::uint32_t>(::getpid());
    const auto padre = static_cast<std::uint32_t>(::getppid());
    const auto muerto = static_cast<std::uint32_t>(pid_terminado());
    // A start that cannot be read becomes 0, and the marks still build.
    const std::uint64_t inicio = inicio_proceso(propio).value_or(0);
    DuenosPrueba d;
    d.pid_muerto = std::to_string(muerto);
    d.pid_vivo = std::to_string(padre);
    // The dead id is paired with this process's start, as none is read for it.
    d.marca_muerta = d.pid_muerto + "-" + std::to_string(inicio);
    // Same id, a start one later: what a mark from another holder of this id looks like.
    d.marca_reusada = std::to_string(propio) + "-" + std::to_string(inicio + 1);
    d.marca_viva = d.pid_vivo + "-" + std::to_string(inicio_proceso(padre).value_or(0));
    return d;
}

}  // namespace quendra::pruebas
