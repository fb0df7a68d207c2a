/*
 * Holds the single OCR state cell, built on the first call to celda().
 */
#include "acciones/estado_ocr_doc.h"

namespace quendra::detalle_ocr_doc {

Celda& celda() {
    static Celda c;
    return c;
}

}  // namespace quendra::detalle_ocr_doc
