#pragma once
// How the launcher hands its arguments to the application. On Linux every local user can read a
// process's command line (/proc/<pid>/cmdline) for as long as it runs, and a link carries the
// user's token. The application loads about a hundred shared libraries before its first line runs,
// so it cannot take the token out of its own command line in time. The launcher, which loads next
// to nothing, takes the arguments out of its command line at once and starts the application with
// its program name alone, the arguments in one environment variable: a process's environment is
// readable by its own user only, and the application takes the variable out of it (and blanks it)
// before any thread or child of its own exists. Qt-free, and free of every library but the C++ one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lanzador/nombres.h"

namespace quendra {

inline constexpr const char* kVariableEntrega = "QUENDRA_ARGUMENTOS";

// The longest text the hand-over can carry: the kernel takes no environment string longer than 32
// pages, the variable's name, "=" and the terminator included.
inline constexpr std::size_t kTopeEntrega = 32 * 4096 - std::char_traits<char>::length(kVariableEntrega) - 2;

// The arguments after the program name as one text, each as its length in decimal, ":" and its
// bytes, written into `destino` (at most `tope` bytes, no terminator); every argument after the
// program name is blanked where it lies (the memory the kernel shows as the command line).
// Answers the text's whole length: more than `tope` when it did not fit. It calls no library
// function, not even one the compiler would make of a loop, and touches no global state: the
// launcher runs it before the C library has started (entrada.cpp).
std::size_t apartar_argumentos(int argc, char** argv, char* destino, std::size_t tope) noexcept;

// The arguments back; none when the text is not exactly such a sequence.
std::optional<std::vector<std::string>> decodificar_entrega(std::string_view texto);

// What the application was handed, taken out of the environment: the variable is removed and its
// name and value blanked where they lie (the memory /proc/<pid>/environ shows). None when there was
// no such variable. A value that does not decode is removed too and gives an error text.
// Called once at start-up, on the main thread, before any other thread or child exists.
struct Entrega {
    std::optional<std::vector<std::string>> argumentos;
    std::string error;
};
Entrega tomar_entrega();

// The process's arguments for the rest of the run, program name first: the launcher's when there
// was a hand-over, else the command line's own, which are then moved out of the public command line
// (ocultar_argumentos). The array and its texts live until the process ends. A hand-over that does
// not decode is said on standard error and the command line's own arguments are used.
struct ArgumentosArranque {
    int argc = 0;
    char** argv = nullptr;
};
ArgumentosArranque argumentos_de_arranque(int argc, char** argv);

// Moves the arguments after the program's name to copies that live for the rest of the process,
// points `argv` at them and blanks the originals: the public command line then shows the program
// alone, while whatever reads `argv` afterwards (Qt's argument list among them) reads the copies.
// For a program started without the launcher. Called once at start-up on the main thread, before
// any other thread reads `argv`.
void ocultar_argumentos(int argc, char** argv);

}  // namespace quendra
