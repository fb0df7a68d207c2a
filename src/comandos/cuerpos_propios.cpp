/*
 * Implements the command bodies that need no operation of their own: each reads or changes shared
 * state through its accessor (the drag-out counter, or the whole-document OCR state under
 * con_estado_ocr_doc), or builds rows from the static tool-package table.
 */
#include "comandos/cuerpos_propios.h"

#include "acciones/estado_arrastre.h"
#include "acciones/estado_herramientas.h"
#include "acciones/estado_ocr_doc.h"

namespace quendra {

std::expected<std::string, std::string> version_cmd() { return std::string(QUENDRA_VERSION); }

std::expected<void, std::string> arrastre_cancelar() {
    avanzar_arrastre();
    return {};
}

std::expected<void, std::string> ocr_doc_cancelar() {
    con_estado_ocr_doc([](EstadoOcrDocumento& e) {
        e.cancelar = true;
        // Both the flag and the stop request are set, so code that checks either one sees the
        // cancel.
        e.parada.request_stop();
    });
    return {};
}

std::expected<EstadoOcrDoc, std::string> ocr_doc_estado() {
    return con_estado_ocr_doc([](const EstadoOcrDocumento& e) { return EstadoOcrDoc{e.activo, e.pagina, e.total}; });
}

std::vector<EstadoHerramienta> estado_herramientas(const std::function<bool(std::string_view)>& instalada) {
    std::vector<EstadoHerramienta> filas;
    filas.reserve(PAQUETES_HERRAMIENTAS.size());
    for (const auto& p : PAQUETES_HERRAMIENTAS) {
        // Size is reported in MiB: a tam of 2097152 bytes gives 2.0.
        filas.push_back({std::string(p.id), std::string(p.descripcion), instalada(p.id),
                         static_cast<double>(p.tam) / 1048576.0});
    }
    return filas;
}

}  // namespace quendra
