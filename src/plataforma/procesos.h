#pragma once
// Running external programs: an argument vector (never a shell), standard input from the null
// device, both output pipes drained together, a time limit (or none) that ends the whole process
// group, captured output capped so a chatty program cannot exhaust memory, a memory limit of the
// operating system's set before the program starts (it holds for whatever the program starts too),
// and a stop request that ends it early (the application closing must not wait for a program it no
// longer needs).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendra {

struct OrdenPrograma {
    // A path, or a name looked up in PATH. A relative path is taken from our current folder, also
    // when `directorio` moves the program elsewhere.
    std::string programa;
    std::vector<std::string> argumentos;  // each one reaches the program as one argument
    // None: the program runs as long as it likes (a person working in its window); only a stop
    // request ends it early.
    std::optional<std::chrono::milliseconds> limite{std::chrono::minutes(10)};
    std::size_t tope_salida = 64u << 20;  // bytes kept of each stream; the rest is read and dropped
    std::vector<std::pair<std::string, std::string>> entorno_extra;  // added to (or replacing in) ours
    std::vector<std::string> entorno_quitado;  // names of ours the program does not get (set nor empty)
    std::optional<std::filesystem::path> directorio;
    // Open descriptors the program inherits under their own numbers (ours stay close-on-exec, so no
    // other program started meanwhile gets them); it names them by ruta_descriptor_heredado.
    std::vector<int> heredados;
    std::stop_token parada;  // a stop request ends the program and its process group
    // The most memory the program may take for its data (heap and private mappings), in bytes, set
    // in the child before the program runs, so there is no moment when it runs without it; the
    // programs it starts inherit it. A program past it sees its allocations fail. None: no limit
    // (a program a person works in).
    std::optional<std::uint64_t> limite_memoria;
    // The largest file the program (and what it starts) may write, in bytes, set like the memory
    // limit: a write past it fails and the program is ended by SIGXFSZ. None: no limit.
    std::optional<std::uint64_t> limite_fichero;
};

struct ResultadoPrograma {
    int codigo = -1;           // exit code; -1 when ended by a signal
    int senal = 0;             // the signal that ended it; 0 when it exited
    bool tiempo_agotado = false;  // killed at the time limit
    bool cancelado = false;       // killed (or never started) because a stop was requested
    bool salida_recortada = false;   // standard output went past tope_salida
    bool errores_recortados = false;  // standard error went past tope_salida
    std::string salida;        // standard output, raw bytes
    std::string errores;       // standard error, raw bytes
    // The program's peak resident memory in bytes, by its resource usage (the largest of it and of
    // the programs it waited for); 0 when it was never waited for. The system counts in it our own peak
    // as the child started, since until the program runs the child is in our memory.
    std::uint64_t memoria_maxima = 0;
    // The bytes it wrote to files (and the programs it waited for), by its resource usage; 0 where
    // the file system does not count them.
    std::uint64_t bytes_escritos = 0;
};

// The name by which a started program opens a descriptor it inherited ("/dev/fd/N"): it reaches the
// open file itself, wherever its name leads by then.
std::string ruta_descriptor_heredado(int fd);

// Runs the program and waits for it. The error is the system's text when it cannot be started.
std::expected<ResultadoPrograma, std::string> ejecutar_programa(const OrdenPrograma& orden);

// Ends every program ejecutar_programa is waiting for now, with whatever each started (its process
// group): the process is about to end without waiting for the jobs that wait for them, and they
// must not outlive it. From then on ejecutar_programa starts nothing (it answers cancelled), and a
// program whose start was under way meanwhile is ended as soon as it has started.
void terminar_programas_en_curso();

// Every program started with a `directorio` gets it (absolute) in this variable, and so does whatever
// that program starts.
inline constexpr std::string_view kVariableCarpetaTrabajo = "QUENDRA_CARPETA_TRABAJO";

// Ends (SIGKILL) the programs that a run of ours started to work in `carpeta` (or a folder inside
// it), still running after that run was killed: processes of this user whose environment names such
// a folder in kVariableCarpetaTrabajo. Nobody else's process, nor any process of this user started
// otherwise (a shell working there), is touched, and a process id taken by another process
// meanwhile is never signalled. How many were ended.
std::size_t terminar_procesos_en_carpeta(const std::filesystem::path& carpeta);

}  // namespace quendra
