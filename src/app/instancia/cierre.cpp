#include "app/instancia/cierre.h"

namespace quendra {
namespace {

// The steps once; after a step that found the event loop ended, the rest are the exit's.
void cerrar_una_vez(const PasosCierre& pasos) {
    if (pasos.anunciar) pasos.anunciar();
    if (pasos.pedir_cierre) pasos.pedir_cierre();
    if (pasos.liberar_todos) pasos.liberar_todos();
    if (pasos.guardar_estado && !pasos.guardar_estado()) return;
    if (pasos.cerrar_vista_previa && !pasos.cerrar_vista_previa()) return;
    // Not delivered: the loop is ending already, and the orderly exit follows it.
    if (pasos.salir) (void)pasos.salir(0);
}

void cerrar_aceptado(const PasosCierre& pasos) {
    if (pasos.fase) {
        (void)pasos.fase->entrar([&pasos] { cerrar_una_vez(pasos); });
    } else {
        cerrar_una_vez(pasos);
    }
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
