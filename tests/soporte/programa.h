#pragma once
// A program the test starts as a user would (its executable, with the test's environment), killed
// and reaped when the test is done with it.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "soporte/entorno.h"

namespace quendra::pruebas {

class Programa {
public:
    // Starts `ejecutable` with `argumentos`. The web engine refuses its sandbox to root, so under
    // root it is started without one.
    Programa(EntornoAislado& entorno, const std::string& ejecutable, const std::vector<std::string>& argumentos = {});
    ~Programa();
    Programa(const Programa&) = delete;
    Programa& operator=(const Programa&) = delete;

    // -1 when it could not be started, or once it has ended and been reaped.
    pid_t pid() const { return pid_; }
    bool vivo();
    // The exit status once the program has ended (none while it runs).
    std::optional<int> estado() { return vivo() ? std::nullopt : std::optional<int>(estado_); }

    // Polls until `condicion` holds. The bound is generous and only keeps a broken program from
    // hanging the test; with `mientras_viva`, the program ending first is a failure too.
    template <class F>
    bool esperar(F condicion, bool mientras_viva = true) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < limite) {
            if (condicion()) return true;
            if (mientras_viva && !vivo()) return false;
            ::usleep(100 * 1000);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int estado_ = -1;
};

// Runs `ejecutable` with `argumentos` to its end, its standard output written to the file `salida`;
// its exit status, or -1 when it could not be started or did not exit.
int ejecutar_hasta_el_final(const std::string& ejecutable, const std::vector<std::string>& argumentos,
                            const std::string& salida);

}  // namespace quendra::pruebas
