#pragma once
// Word overlap of two texts: how much of a reference text another reader's text also has. Used to
// compare our readers with other programs on the same document (tests and bench/texto).

#include <string>

namespace quendra::pruebas {

// The share (0 to 1) of the reference's words, counted with repetition, that `nuestro` also has.
// Words are runs of letters and digits (every byte from 0x80 counts as a letter), ASCII lower-cased.
double coincidencia_palabras(const std::string& nuestro, const std::string& referencia);

}  // namespace quendra::pruebas
