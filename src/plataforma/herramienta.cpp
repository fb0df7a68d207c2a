/*
 * Runs an external tool under a time limit, an output cap, a memory limit and a stop token, and
 * turns every way the run can end into either its output or one error text.
 * ejecutar_herramienta_acotada fills an OrdenPrograma for ejecutar_programa and checks its result
 * in a fixed order: could not start, cancelled, timed out, nonzero exit. A nonzero exit whose
 * standard error holds an out-of-memory message gets a text naming the limit instead.
 * ejecutar_herramienta builds on it and refuses output that was cut at the cap.
 */
#include "plataforma/herramienta.h"

#include <algorithm>
#include <iterator>

#include "plataforma/procesos.h"
#include "util/texto.h"

namespace quendra {

bool sin_memoria(std::string_view errores) {
    // Each is matched as a plain, case-sensitive substring anywhere in standard error, which is
    // why both "out of memory" and "Out of memory" are listed.
    constexpr std::string_view kSenales[] = {"Cannot allocate memory", "memory allocation failed",
                                             "MemoryAllocationFailed", "bad_alloc", "VMerror", "out of memory",
                                             "Out of memory", "pixdata_malloc fail"};
    return std::any_of(std::begin(kSenales), std::end(kSenales),
                       [errores](std::string_view s) { return errores.find(s) != std::string_view::npos; });
}

std::string fallo_sin_memoria(std::string_view programa) {
    // The shift gives whole MiB, rounded down: a limit of 536870912 bytes reads "512 MiB".
    return std::string(programa) + " se quedo sin memoria (limite de " +
           std::to_string(kLimiteMemoriaHerramienta >> 20) + " MiB)";
}

std::expected<SalidaHerramienta, std::string> ejecutar_herramienta_acotada(const std::string& programa,
                                                                           const std::vector<std::string>& argumentos,
                                                                           std::chrono::milliseconds limite,
                                                                           std::size_t tope_salida,
                                                                           std::stop_token parada,
                                                                           const LugarHerramienta& lugar) {
    OrdenPrograma orden;
    orden.programa = programa;
    orden.argumentos = argumentos;
    orden.limite = limite;
    orden.tope_salida = tope_salida;
    orden.parada = std::move(parada);
    orden.directorio = lugar.carpeta;
    orden.heredados = lugar.heredados;
    orden.limite_memoria = kLimiteMemoriaHerramienta;
    auto r = ejecutar_programa(orden);
    if (!r) return std::unexpected("no se pudo ejecutar " + programa + ": " + r.error());
    // Checked before the timeout, so a run with both flags set is reported as stopped.
    if (r->cancelado) return std::unexpected(programa + " se detuvo al cerrarse la aplicacion");
    if (r->tiempo_agotado) {
        // duration_cast truncates: a limit of 1500 ms reads "1 s".
        return std::unexpected(programa + " no termino en " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limite).count()) +
                               " s");
    }
    if (r->codigo != 0) {
        if (sin_memoria(r->errores)) return std::unexpected(fallo_sin_memoria(programa));
        // Standard error, made valid UTF-8 and trimmed, becomes the error itself; only a blank one
        // falls back to the generic text.
        std::string error = recortar_espacios(utf8_reparado(r->errores));
        if (error.empty()) return std::unexpected(programa + " termino con error");
        return std::unexpected(std::move(error));
    }
    // Exit code 0 is success even with text on standard error; the cut flag is passed on for the
    // caller to judge.
    return SalidaHerramienta{utf8_reparado(r->salida), r->salida_recortada};
}

std::expected<std::string, std::string> ejecutar_herramienta(const std::string& programa,
                                                             const std::vector<std::string>& argumentos,
                                                             std::chrono::milliseconds limite,
                                                             std::size_t tope_salida,
                                                             std::stop_token parada,
                                                             const LugarHerramienta& lugar) {
    auto r = ejecutar_herramienta_acotada(programa, argumentos, limite, tope_salida, std::move(parada), lugar);
    if (!r) return std::unexpected(std::move(r.error()));
    // A cut text would pass for the whole one (a document's text missing its end).
    if (r->recortada) {
        return std::unexpected(programa + " dio mas de " + std::to_string(tope_salida) + " bytes de salida");
    }
    return std::move(r->texto);
}

}  // namespace quendra
