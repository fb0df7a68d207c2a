#pragma once
// A link that starts the program carries the user's token in the command line, and on Linux every
// local user can read a process's command line (/proc/<pid>/cmdline) for as long as it runs.

namespace quendra {

// Moves the arguments after the program's name to copies that live for the rest of the process,
// points `argv` at them and blanks the originals: the public command line then shows the program
// alone, while whatever reads `argv` afterwards (Qt's argument list among them) reads the copies.
// Called once at start-up on the main thread, before any other thread reads `argv`.
void ocultar_argumentos(int argc, char** argv);

}  // namespace quendra
