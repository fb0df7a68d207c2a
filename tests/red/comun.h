#pragma once
// Fixture for the HTTP tests: an isolated environment without proxy variables (so loopback requests
// go straight to the fake server) and a fake document server with one user.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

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

// A loopback port that reads the first request's head and writes `respuesta` back as it is,
// whatever HTTP says of it, then closes: for what the fake server's library would not send, or
// would not let a test see.
struct ServidorCrudo {
    explicit ServidorCrudo(std::string respuesta) {
        escucha = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        EXPECT_EQ(::bind(escucha, reinterpret_cast<sockaddr*>(&a), l), 0);
        EXPECT_EQ(::listen(escucha, 1), 0);
        ::getsockname(escucha, reinterpret_cast<sockaddr*>(&a), &l);
        puerto = ntohs(a.sin_port);
        cabeza = std::async(std::launch::async, [e = escucha, respuesta = std::move(respuesta)] {
            const int c = ::accept(e, nullptr, nullptr);
            std::string recibido;
            if (c < 0) return recibido;
            char buf[4096];
            while (recibido.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                recibido.append(buf, static_cast<std::size_t>(n));
            }
            (void)!::write(c, respuesta.data(), respuesta.size());
            ::close(c);
            return recibido;
        });
    }
    ~ServidorCrudo() {
        // A request that never came: the wait for it ends.
        ::shutdown(escucha, SHUT_RDWR);
        if (cabeza.valid()) cabeza.wait();
        ::close(escucha);
    }
    ServidorCrudo(const ServidorCrudo&) = delete;
    ServidorCrudo& operator=(const ServidorCrudo&) = delete;

    std::string url(const std::string& ruta) const { return "http://127.0.0.1:" + std::to_string(puerto) + ruta; }

    int escucha = -1;
    int puerto = 0;
    // The head of the request it answered.
    std::future<std::string> cabeza;
};

}  // namespace quendra::pruebas
