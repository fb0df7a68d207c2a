#pragma once
// How many reading calls run their programs at once, in the whole process. Each call runs one
// program at a time (convert, the Ghostscript it starts, Tesseract, pdftotext), each under the
// memory limit of every reading tool; so at most kLecturasALaVez of them run at once, and the total
// stays within a few GiB on any machine whatever the pages send. The calls past that wait in a queue,
// in the order they came, without a thread: the blocking pool stays free for the rest of the
// application (the upkeep's check of which documents are in use among them).

#include <cstddef>
#include <functional>

namespace quendra {

inline constexpr std::size_t kLecturasALaVez = 2;

// Hands `trabajo` to `lanzar` (the blocking pool, typically; empty: run in place on the thread that
// admits it) once fewer than kLecturasALaVez admitted calls are under way; until then it waits in the
// queue. A call stops counting when its work ends, or when `lanzar` destroys it unrun (the
// application closing), so that the next one is handed over then.
void en_turno_de_lectura(std::function<void(std::function<void()>)> lanzar, std::function<void()> trabajo);

// Admitted calls not yet ended, and calls waiting, for tests.
std::size_t lecturas_en_curso();
std::size_t lecturas_en_espera();

}  // namespace quendra
