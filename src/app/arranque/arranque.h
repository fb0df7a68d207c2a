#pragma once
// The start of the process: prepares it for the web engine, builds the application on the shell,
// obtains the build-time context on a large-stack thread and runs the event loop.

namespace quendra {

// The process entry: calls arrancar and answers its exit code.
int inicio_programa(int argc, char** argv);

// Returns when the event loop ends (its exit code), or with 101 when the start fails; the failure
// is written to the standard error stream.
int arrancar(int argc, char** argv);

}  // namespace quendra
