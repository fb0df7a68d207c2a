#pragma once
// How a posted job meets the application's exit, declared where it is posted (as a task scheduler's
// shutdown behaviour). Every job hears the same stop, the one closing asks (the handle's al_cerrar);
// this only says whether the exit waits for a job that is still running once that stop is asked.
// Queued work that has not started when the pools stop never runs, whichever it declares.

namespace quendra {

enum class AlSalir {
    // The exit waits for it once it runs, within the exit's bound (10 s); past the bound the process
    // ends under it. What every job posted without a declaration is.
    esperar,
    // The exit never waits for it: once every job of the other kind has ended, the process ends
    // under it without running destructors. Only for work whose writes are atomic or that writes
    // nothing the next run relies on (a lookup, a probe, a reading program).
    abandonar,
};

}  // namespace quendra
