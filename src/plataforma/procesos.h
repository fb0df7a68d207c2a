#pragma once
// Running external programs: an argument vector (never a shell), standard input from the null
// device, both output pipes drained together, a time limit that ends the whole process group, and
// captured output capped so a chatty program cannot exhaust memory.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quendra {

struct OrdenPrograma {
    std::string programa;                 // a path, or a name looked up in PATH
    std::vector<std::string> argumentos;  // each one reaches the program as one argument
    std::chrono::milliseconds limite{std::chrono::minutes(10)};
    std::size_t tope_salida = 64u << 20;  // bytes kept of each stream; the rest is read and dropped
    std::vector<std::pair<std::string, std::string>> entorno_extra;  // added to (or replacing in) ours
    std::optional<std::filesystem::path> directorio;
};

struct ResultadoPrograma {
    int codigo = -1;           // exit code; -1 when ended by a signal
    bool tiempo_agotado = false;  // killed at the time limit
    bool salida_recortada = false;
    std::string salida;        // standard output, raw bytes
    std::string errores;       // standard error, raw bytes
};

// Runs the program and waits for it. The error is the system's text when it cannot be started.
std::expected<ResultadoPrograma, std::string> ejecutar_programa(const OrdenPrograma& orden);

}  // namespace quendra
