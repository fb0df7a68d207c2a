#pragma once
// The pickers a page may keep open at once in the whole process. Each waits for the person with its
// dialog on screen; a page that asks again and again is answered "Ocupado: demasiadas llamadas en
// espera" once this many are open, instead of covering the screen with dialogs that each keep their
// call until answered.

#include <cstddef>
#include <functional>

#include "acciones/subir/ventana.h"

namespace quendra {

inline constexpr std::size_t kMaxSelectoresAbiertos = 4;

// Opens a picker through `abrir` with `fin` wrapped, once a place is free; false, with nothing opened
// and `fin` never called, when kMaxSelectoresAbiertos are open. The place is freed when the picker
// answers, or when its answer is dropped uncalled.
bool abrir_selector_acotado(const std::function<void(AlElegir)>& abrir, AlElegir fin);

// Pickers open now, for tests.
std::size_t selectores_abiertos();

}  // namespace quendra
