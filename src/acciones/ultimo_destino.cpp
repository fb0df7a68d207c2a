/*
 * Gives the one process-wide UltimoDestino, built on the first call.
 */
#include "acciones/ultimo_destino.h"

namespace quendra {

UltimoDestino& ultimo_destino() {
    static UltimoDestino valor;
    return valor;
}

}  // namespace quendra
