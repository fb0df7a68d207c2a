#pragma once
// The `lectura_estado` command: which reading tools the machine has. Its Tesseract and ImageMagick
// come from a search of their own (a variable, the Program Files folders, PATH), not from the OCR
// locators, so a Tesseract found only in the tools folder is not reported here.

#include "registros/resultados.h"

namespace quendra {

EstadoLectura lectura_estado();

}  // namespace quendra
