#include "app/instancia/cierre.h"

#include <cstdlib>

namespace quendra {
namespace {

void cerrar_aceptado(const PasosCierre& pasos) {
    if (pasos.anunciar) pasos.anunciar();
    if (pasos.pedir_cierre) pasos.pedir_cierre();
    if (pasos.liberar_todos) pasos.liberar_todos();
    if (pasos.guardar_estado) pasos.guardar_estado();
    if (pasos.cerrar_vista_previa) pasos.cerrar_vista_previa();
    if (!pasos.salir || !pasos.salir(0)) std::_Exit(0);
}

}  // namespace

void confirmar_cierre(const PasosCierre& pasos) {
    pasos.preguntar("¿Cerrar Quendra Dazo?",
                    "Se dejarán de sincronizar los documentos abiertos hasta que se vuelva a abrir.", "Cerrar",
                    std::string("Cancelar"), [pasos](bool acepta) {
                        if (!acepta) return;
                        pasos.en_tarea([pasos] { cerrar_aceptado(pasos); });
                    });
}

}  // namespace quendra
