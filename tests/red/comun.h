#pragma once
// Fixture for the HTTP tests: an isolated environment without proxy variables (so loopback requests
// go straight to the fake server) and a fake document server with one user.

#include <gtest/gtest.h>

#include "red/peticion.h"
#include "servidor/servidor_prueba.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {

class ConServidor : public ConEntornoAislado {
protected:
    ConServidor() {
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                              "no_proxy", "NO_PROXY"}) {
            entorno.poner(v, std::nullopt);
        }
        servidor.anadir_usuario("ana", "tok-ana");
        servidor.anadir_usuario("luis", "tok-luis");
    }

    red::Peticion get(const std::string& ruta) {
        red::Peticion p;
        p.url = servidor.base() + ruta;
        return p;
    }

    ServidorPrueba servidor;
};

}  // namespace quendra::pruebas
