/*
 * Runs an external program with the given arguments and returns its standard output only when the
 * run succeeds with exit code zero.
 */
#include "pares.h"

#include "plataforma/procesos.h"

namespace quendra::pruebas {

std::optional<std::string> salida_de_par(const std::string& programa, const std::vector<std::string>& argumentos) {
    OrdenPrograma orden;
    orden.programa = programa;
    orden.argumentos = argumentos;
    const auto r = ejecutar_programa(orden);
    // A run that could not start and a nonzero exit code both give no output, so callers cannot
    // tell them apart.
    if (!r || r->codigo != 0) return std::nullopt;
    return r->salida;
}

}  // namespace quendra::pruebas
