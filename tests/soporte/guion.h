#pragma once
// A small shell script run as a child with a pipe on each side, so a test can steer it step by
// step: it tells where it is by writing a line, and moves on when the test writes one (or closes
// its input). Killed and reaped when the test is done with it.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace quendra::pruebas {

class Guion {
public:
    // Runs `sh -c guion sh argumentos...`.
    explicit Guion(const std::string& guion, const std::vector<std::string>& argumentos = {});
    ~Guion();
    Guion(const Guion&) = delete;
    Guion& operator=(const Guion&) = delete;

    pid_t pid() const { return pid_; }
    // Blocks until the script writes a whole line; empty at the end of its output.
    std::string leer_linea();
    void escribir_linea(std::string_view texto);
    void cerrar_entrada();
    // Blocks until the script has ended and leaves it unreaped (a zombie).
    void esperar_fin_sin_recoger();
    // Blocks until the script has ended and reaps it; its exit status as waitpid gives it.
    int recoger();

private:
    pid_t pid_ = -1;
    int entrada_ = -1;  // the script's standard input, our end
    int salida_ = -1;   // its standard output, our end
    std::string pendiente_;
};

}  // namespace quendra::pruebas
