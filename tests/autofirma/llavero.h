#pragma once
// A Secret Service of its own for a test: gnome-keyring on a private session bus, its login keyring
// unlocked with a test password, kept in the test's private HOME. Stopped when it ends.

#include <string>
#include <sys/types.h>

#include "soporte/pantalla.h"

namespace quendra::pruebas {

class LlaveroPrivado {
public:
    LlaveroPrivado();
    ~LlaveroPrivado();
    LlaveroPrivado(const LlaveroPrivado&) = delete;
    LlaveroPrivado& operator=(const LlaveroPrivado&) = delete;

    bool listo() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    PantallaPrivada bus_{PantallaPrivada::Opciones{.gestor_ventanas = false, .bus_sesion = true}};
    pid_t demonio_ = -1;
    std::string error_;
};

}  // namespace quendra::pruebas
