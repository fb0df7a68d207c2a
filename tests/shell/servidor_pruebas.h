#pragma once
// A small HTTP server on 127.0.0.1 for test pages: fixed bodies by path, started on its own thread.

#include <map>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace quendra::pruebas {

class ServidorPaginas {
public:
    // Port 0: any free port.
    explicit ServidorPaginas(int puerto = 0);
    ~ServidorPaginas();
    ServidorPaginas(const ServidorPaginas&) = delete;
    ServidorPaginas& operator=(const ServidorPaginas&) = delete;

    // Before iniciar: the body served for `ruta`.
    void pagina(const std::string& ruta, std::string cuerpo, std::string tipo = "text/html; charset=utf-8");
    // Answers whether it listens.
    bool iniciar();
    int puerto() const { return puerto_; }

private:
    std::unique_ptr<httplib::Server> servidor_;
    std::thread hilo_;
    int puerto_ = 0;
    int puerto_pedido_ = 0;
};

}  // namespace quendra::pruebas
