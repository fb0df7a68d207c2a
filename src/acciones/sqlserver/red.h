#pragma once
// The network steps before the login, each within a deadline the caller counts: name resolution, the
// Browser service's answer for a named instance, the TCP connection; and the loopback relay through
// which the driver reaches the server, so that the login and the statement each have one overall
// deadline of our own. Every step also ends at once when closing is requested.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace quendra::sqlserver {

using Reloj = std::chrono::steady_clock;

// Milliseconds left until `limite` for a poll: none once it has passed, at most a minute.
int milisegundos_hasta(Reloj::time_point limite);

struct FalloRed {
    bool vencido = false;  // the deadline ran out
    bool parado = false;   // closing was requested
    std::string texto;
};

// A socket closed with its owner.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(o.liberar()) {}
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();
    int fd() const { return fd_; }
    int liberar() noexcept {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_ = -1;
};

struct Direccion {
    sockaddr_storage sa{};
    socklen_t longitud = 0;
    std::string texto() const;  // "127.0.0.1" or "::1", without the port
};

// Every address the name resolves to, in the resolver's order.
std::expected<std::vector<Direccion>, FalloRed> resolver(const std::string& anfitrion, Reloj::time_point limite,
                                                        std::stop_token cierre = {});

// Each address in turn, until one accepts; TCP_NODELAY set on the result (a failure there is ignored).
std::expected<Socket, FalloRed> conectar_tcp(const std::vector<Direccion>& direcciones, std::uint16_t puerto,
                                             Reloj::time_point limite, std::stop_token cierre = {});

// The port the Browser service on UDP 1434 gives for the instance. It asks again every second and
// gives up well before `limite`, as "no answer", so that a silent service is told apart from a
// server that cannot be reached in time.
inline constexpr std::uint16_t kPuertoNavegador = 1434;
std::expected<std::uint16_t, FalloRed> preguntar_navegador(const std::vector<Direccion>& direcciones,
                                                           const std::string& anfitrion,
                                                           const std::string& instancia, Reloj::time_point limite,
                                                           std::stop_token cierre = {});

// TCP keepalive on the server's connection: a server gone without a word (a dropped VPN, a laptop
// asleep) is found out in about a minute, whatever the deadline.
inline constexpr int kKeepaliveInactivo = 30;  // seconds before the first probe
inline constexpr int kKeepaliveIntervalo = 10;
inline constexpr int kKeepaliveSondas = 3;

// What the relay hands the driver from the server in one call of the driver that reads (the caller
// says how much that call can need; the login has kBytesInicioSesion). An honest server never meets
// it; a server that floods one call (messages without end, which the driver keeps, and ranks when
// asked for them, until the call returns) is paused there until the deadline.
inline constexpr std::size_t kBytesInicioSesion = std::size_t{256} << 10;

// A loopback listener whose first connection from a socket of this process (the driver's) is joined
// to `remoto`; every other connection is closed unread, and the listener holds its port until the
// relay is gone. The relay ends both connections (shut down, so that the driver's wait ends at once)
// at its deadline, which it reports; when `cierre` is requested; when cortar is called; or when
// either side hangs up.
class Pasarela {
public:
    static std::expected<std::unique_ptr<Pasarela>, std::string> abrir(Socket remoto, Reloj::time_point limite,
                                                                       std::stop_token cierre = {});
    ~Pasarela();
    Pasarela(const Pasarela&) = delete;
    Pasarela& operator=(const Pasarela&) = delete;

    std::uint16_t puerto() const;
    // The next step's deadline; true when the one before had already run out (the connections are
    // then gone).
    bool cambiar_limite(Reloj::time_point limite);
    // A new call of the driver that reads from the server, which needs at most `bytes` more.
    void nueva_llamada(std::size_t bytes);
    // Ends both connections now: nothing more is read, drained or waited for.
    void cortar();
    bool vencida() const;
    // Whether the connections were ended here (deadline, closing, cortar), not by either side.
    bool terminada() const;
    // Whether no connection was served and one was turned away because the system could not say
    // whose it was: a login that failed then failed for that.
    bool par_desconocido() const;

    struct Estado;

private:
    explicit Pasarela(std::shared_ptr<Estado> e);
    std::shared_ptr<Estado> estado_;
    std::unique_ptr<std::stop_callback<std::function<void()>>> al_cerrar_;
};

}  // namespace quendra::sqlserver
