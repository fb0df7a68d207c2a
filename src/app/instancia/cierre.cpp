#include "app/instancia/cierre.h"

#include <cstdlib>

namespace quendra {

void confirmar_cierre(const PasosCierre& pasos) {
    if (!confirmar(pasos.confirmaciones, "¿Cerrar Quendra Dazo?",
                   "Se dejarán de sincronizar los documentos abiertos hasta que se vuelva a abrir.", "Cerrar",
                   std::string("Cancelar"))) {
        return;
    }
    if (pasos.liberar_todos) pasos.liberar_todos();
    if (pasos.guardar_estado) pasos.guardar_estado();
    if (pasos.cerrar_vista_previa) pasos.cerrar_vista_previa();
    if (!pasos.salir || !pasos.salir(0)) std::_Exit(0);
}

}  // namespace quendra
