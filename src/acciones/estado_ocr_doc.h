#pragma once
// The process-wide state of the whole-document OCR, behind one lock. Created on first use as not
// active, page 0 of 0, no cancel request. The OCR run sets it active (refusing a second run), moves
// the page counters and checks the cancel request; the status and cancel commands read and set it.

#include <cstdint>
#include <mutex>
#include <stop_token>
#include <type_traits>

namespace quendra {

struct EstadoOcrDocumento {
    bool activo = false;
    std::int64_t pagina = 0;
    std::int64_t total = 0;
    bool cancelar = false;
    // Requested with `cancelar`: ends the program reading the current page (set by the run as each
    // page begins).
    std::stop_source parada{};
};

namespace detalle_ocr_doc {
struct Celda {
    std::mutex mutex;
    EstadoOcrDocumento estado;
};
Celda& celda();
}  // namespace detalle_ocr_doc

// Runs `f(estado)` under the state's lock and answers what it answers. Keep `f` short: the status
// command waits on the same lock on the main thread.
template <class F>
std::invoke_result_t<F&, EstadoOcrDocumento&> con_estado_ocr_doc(F&& f) {
    auto& c = detalle_ocr_doc::celda();
    std::lock_guard lock(c.mutex);
    return f(c.estado);
}

}  // namespace quendra
