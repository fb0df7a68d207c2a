#pragma once
// The process-wide bound on text extractions running at once. An extraction holds its turn from
// before its download or copy until its work folder is gone; one that finds no turn free waits in
// line holding only what it needs to start (no thread, no file, no copy), and starts when a turn
// passes to it, in the order they asked.

#include <cstddef>
#include <functional>
#include <memory>

namespace quendra {

inline constexpr std::size_t EXTRACCIONES_A_LA_VEZ = 2;

// A turn held: when the last copy goes, the turn passes to the first in line.
class TurnoExtraccion;
using Turno = std::shared_ptr<TurnoExtraccion>;

// Gives `trabajo` a turn: at once, on this thread, when one is free; else later, through `lanzar`
// (which starts a task and may drop it unrun, as a stopping runtime does: the turn then passes on).
void con_turno_extraccion(std::function<void(std::function<void()>)> lanzar, std::function<void(Turno)> trabajo);

// Extractions waiting in line, for tests.
std::size_t extracciones_en_espera();

}  // namespace quendra
