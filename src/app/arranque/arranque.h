#pragma once
// The start of the process: prepares it for the web engine, builds the application on the shell,
// obtains the build-time context on a large-stack thread and runs the event loop.

#include "acciones/actualizar/flujo.h"

namespace quendra {

// The process entry: calls arrancar and answers its exit code. `argv` holds the arguments the
// launcher handed over, or this command line's own moved out of its public view
// (argumentos_de_arranque, the first thing main does).
int inicio_programa(int argc, char** argv);

// Returns when the event loop ends (its exit code), or with 101 when the start fails; the failure
// is written to the standard error stream.
// `actualizacion` is for test programs only. A process started by an update (its arguments name the
// old process) first waits for that process to end, so that it becomes the instance itself rather
// than handing its launch to the instance that is about to go.
int arrancar(int argc, char** argv, const AjustesActualizacion& actualizacion = {});

}  // namespace quendra
