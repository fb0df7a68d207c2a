// The beacon's sockets: one listener, one short-lived connection per request. Every object lives in
// the handlers of its pending operations, so stopping the execution context ends them all.

#include "baliza/baliza.h"

#include <array>
#include <memory>
#include <system_error>
#include <utility>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

namespace quendra {
namespace {

using asio::ip::tcp;

struct Oyente {
    Oyente(const asio::any_io_executor& ejecutor, OpcionesBaliza o)
        : aceptor(ejecutor), espera(ejecutor), opciones(std::move(o)) {}
    tcp::acceptor aceptor;
    asio::steady_timer espera;  // a pause after a failed accept, so that a lasting failure does not spin
    OpcionesBaliza opciones;
    std::uint16_t puerto = 0;
};

struct Conexion {
    explicit Conexion(tcp::socket s) : socket(std::move(s)), reloj(socket.get_executor()) {}
    tcp::socket socket;
    asio::steady_timer reloj;
    std::array<char, 2048> bufer{};
    bool leido = false;
    std::string respuesta;
};

void cerrar(Conexion& c) {
    std::error_code ignorado;
    c.socket.shutdown(tcp::socket::shutdown_send, ignorado);
    c.socket.close(ignorado);
}

void escribir(std::shared_ptr<Conexion> c) {
    // Socket and buffer are taken before the handler takes `c` over.
    auto& socket = c->socket;
    const auto bufer = asio::buffer(c->respuesta);
    asio::async_write(socket, bufer, [c = std::move(c)](const std::error_code&, std::size_t) { cerrar(*c); });
}

// The connection's handlers all run on its strand, so the timer and the read never overlap.
void atender_baliza(std::shared_ptr<Conexion> c, std::shared_ptr<const Oyente> oyente) {
    c->reloj.expires_after(oyente->opciones.limite_lectura);
    c->reloj.async_wait([c](const std::error_code& error) {
        if (!error && !c->leido) cerrar(*c);  // silent too long: dropped unanswered
    });
    c->socket.async_read_some(asio::buffer(c->bufer), [c, oyente](const std::error_code& error, std::size_t n) {
        c->leido = true;
        c->reloj.cancel();
        if (error || n == 0) {
            cerrar(*c);
            return;
        }
        const std::string_view leido(c->bufer.data(), n);
        if (!oyente->opciones.aparte || !leido.starts_with("GET /quendra-link/abierto")) {
            c->respuesta = respuesta_baliza(leido, oyente->puerto, oyente->opciones);
            escribir(std::move(c));
            return;
        }
        oyente->opciones.aparte([c, oyente, n] {
            auto respuesta = respuesta_baliza(std::string_view(c->bufer.data(), n), oyente->puerto, oyente->opciones);
            auto& socket = c->socket;
            asio::post(socket.get_executor(), [c = std::move(c), respuesta = std::move(respuesta)]() mutable {
                c->respuesta = std::move(respuesta);
                escribir(std::move(c));
            });
        });
    });
}

void aceptar(std::shared_ptr<Oyente> oyente) {
    auto& aceptor = oyente->aceptor;
    aceptor.async_accept(asio::make_strand(aceptor.get_executor()),
                         [oyente = std::move(oyente)](const std::error_code& error, tcp::socket socket) mutable {
                             if (error == asio::error::operation_aborted) return;
                             if (!error) {
                                 atender_baliza(std::make_shared<Conexion>(std::move(socket)), oyente);
                                 aceptar(std::move(oyente));
                                 return;
                             }
                             oyente->espera.expires_after(std::chrono::milliseconds(100));
                             auto& espera = oyente->espera;
                             espera.async_wait([oyente = std::move(oyente)](const std::error_code& e) mutable {
                                 if (!e) aceptar(std::move(oyente));
                             });
                         });
}

}  // namespace

std::optional<std::uint16_t> escuchar_baliza(const asio::any_io_executor& ejecutor, OpcionesBaliza opciones) {
    auto oyente = std::make_shared<Oyente>(ejecutor, std::move(opciones));
    for (const std::uint16_t puerto : oyente->opciones.puertos) {
        std::error_code error;
        auto& aceptor = oyente->aceptor;
        const tcp::endpoint punto(asio::ip::address_v4::loopback(), puerto);
        aceptor.open(punto.protocol(), error);
        // Lets a restarted application take its port back while old connections linger in TIME_WAIT;
        // a port someone listens on still refuses the bind.
        if (!error) aceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) aceptor.bind(punto, error);
        if (!error) aceptor.listen(asio::socket_base::max_listen_connections, error);
        if (!error) oyente->puerto = aceptor.local_endpoint(error).port();
        if (!error) {
            const std::uint16_t enlazado = oyente->puerto;
            aceptar(std::move(oyente));
            return enlazado;
        }
        std::error_code ignorado;
        aceptor.close(ignorado);
    }
    return std::nullopt;
}

}  // namespace quendra
