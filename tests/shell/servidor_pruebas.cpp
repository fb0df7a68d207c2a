#include "servidor_pruebas.h"

#include <httplib.h>

#include "soporte/escucha.h"

#include <chrono>

namespace quendra::pruebas {

ServidorPaginas::ServidorPaginas(int puerto) : servidor_(std::make_unique<httplib::Server>()), puerto_pedido_(puerto) {
    // Address reuse only: with port sharing a second server on the same port would take part of our
    // connections instead of failing to bind.
    servidor_->set_socket_options([](socket_t s) {
        int si = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    });
    // One request per connection: idle keep-alive connections would hold the server's few threads.
    servidor_->set_keep_alive_max_count(1);
}

ServidorPaginas::~ServidorPaginas() {
    servidor_->stop();
    if (hilo_.joinable()) hilo_.join();
}

void ServidorPaginas::pagina(const std::string& ruta, std::string cuerpo, std::string tipo) {
    servidor_->Get(ruta, [cuerpo = std::move(cuerpo), tipo = std::move(tipo)](const httplib::Request&,
                                                                                httplib::Response& r) {
        r.set_content(cuerpo, tipo);
    });
}

bool ServidorPaginas::iniciar() {
    if (puerto_pedido_ == 0) {
        puerto_ = servidor_->bind_to_any_port("127.0.0.1");
    } else {
        // A fixed port may be held for a while by another test program (other build trees run the same
        // tests); wait for it, within the test's own time limit.
        const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        bool atado = servidor_->bind_to_port("127.0.0.1", puerto_pedido_);
        while (!atado && std::chrono::steady_clock::now() < fin) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            atado = servidor_->bind_to_port("127.0.0.1", puerto_pedido_);
        }
        puerto_ = atado ? puerto_pedido_ : -1;
    }
    if (puerto_ <= 0) return false;
    // The socket already listens once bound; connections wait in its backlog until the loop accepts.
    hilo_ = pruebas::escuchar_en_hilo(*servidor_);
    return true;
}

}  // namespace quendra::pruebas
