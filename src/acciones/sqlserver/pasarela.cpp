#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "acciones/sqlserver/red.h"
#include "plataforma/par_local.h"

namespace quendra::sqlserver {

struct Pasarela::Estado {
    Socket escucha;
    Socket remoto;
    Socket local;
    Socket aviso_lectura;  // a byte here wakes the relay: a new deadline, or it must stop
    Socket aviso_escritura;
    std::uint16_t puerto = 0;
    std::mutex m;
    Reloj::time_point limite;  // under m, like parar, deshecha and local's descriptor
    bool parar = false;
    bool deshecha = false;  // the relay is being destroyed: its thread ends
    bool desconocidos = false;  // a connection was turned away as nobody's known
    std::atomic<bool> vencida{false};
    std::atomic<std::size_t> por_entregar{kBytesInicioSesion};  // to the driver, in this call
    std::atomic<bool> terminada{false};
    std::thread hilo;
};

namespace {

// Room for the driver's connection behind others that connect first to be turned away.
constexpr int kColaPasarela = SOMAXCONN;
constexpr int kLoteAceptar = 256;

bool sin_bloqueo(int fd) { return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0; }

void fijar(int fd, int nivel, int opcion, int valor) { ::setsockopt(fd, nivel, opcion, &valor, sizeof valor); }

// Under the lock. Shut down, not closed: the descriptors stay valid for whoever still polls them, and
// the driver's wait on its side ends at once with the end of its connection.
void terminar(Pasarela::Estado& e) {
    e.parar = true;
    ::shutdown(e.remoto.fd(), SHUT_RDWR);
    if (e.local.fd() >= 0) ::shutdown(e.local.fd(), SHUT_RDWR);
}

void avisar(Pasarela::Estado& e) { (void)!::write(e.aviso_escritura.fd(), "x", 1); }

void vaciar_aviso(Pasarela::Estado& e) {
    char b[16];
    (void)!::read(e.aviso_lectura.fd(), b, sizeof b);
}

// One direction of the copy.
struct Sentido {
    std::array<char, 32768> datos{};
    std::size_t inicio = 0;
    std::size_t fin = 0;
    bool vacio() const { return inicio == fin; }
};

// Takes from the listener's queue what is there (a batch at most, so that a stop or the deadline is
// seen between batches), until the driver's connection. Draining a flood as fast as it comes keeps
// the queue from filling up, where the driver's own connection would be dropped.
void aceptar(Pasarela::Estado& e) {
    for (int i = 0; i < kLoteAceptar; ++i) {
        Socket s(::accept4(e.escucha.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (s.fd() < 0) return;
        // Any local user can connect to the port, and before the driver does: only a socket of
        // this process is served, and nothing is read from it or sent to it before that is
        // known. Anyone else (or a peer nobody can vouch for) is closed, and the wait goes on.
        const DuenoPar dueno = dueno_par_local(s.fd());
        if (dueno == DuenoPar::este_proceso) {
            fijar(s.fd(), IPPROTO_TCP, TCP_NODELAY, 1);
            // One connection only. The listener stays until the relay ends, so that nobody else
            // can take its port while the driver may still come to it.
            std::lock_guard l(e.m);
            e.local = std::move(s);
            return;
        }
        if (dueno == DuenoPar::desconocido) {
            std::lock_guard l(e.m);
            e.desconocidos = true;
        }
    }
}

// Whether the copy was ended here (the deadline, or a stop asked for), not by either side.
bool copiar(Pasarela::Estado& e) {
    Sentido hacia_remoto;
    Sentido hacia_local;
    bool cerrado = false;
    while (!cerrado) {
        Reloj::time_point limite;
        bool aceptada = false;
        {
            // Decided under the lock, so that cambiar_limite sees either the new deadline taken or
            // the old one run out.
            std::lock_guard l(e.m);
            if (e.parar) return true;
            limite = e.limite;
            if (Reloj::now() >= limite) {
                e.vencida = true;
                return true;
            }
            aceptada = e.local.fd() >= 0;
        }
        std::vector<pollfd> ps{{e.aviso_lectura.fd(), POLLIN, 0}};
        if (!aceptada) {
            ps.push_back({e.escucha.fd(), POLLIN, 0});
        } else {
            ps.push_back({e.local.fd(), static_cast<short>((hacia_remoto.vacio() ? POLLIN : 0) |
                                                           (hacia_local.vacio() ? 0 : POLLOUT)), 0});
            const bool leer_remoto = hacia_local.vacio() && e.por_entregar > 0;
            ps.push_back({e.remoto.fd(), static_cast<short>((leer_remoto ? POLLIN : 0) |
                                                            (hacia_remoto.vacio() ? 0 : POLLOUT)), 0});
        }
        const int n = ::poll(ps.data(), ps.size(), milisegundos_hasta(limite));
        if (n < 0 && errno != EINTR) return false;
        if (n <= 0) continue;
        if (ps[0].revents != 0) vaciar_aviso(e);
        if (!aceptada) {
            if (ps[1].revents != 0) aceptar(e);
            continue;
        }
        // `cupo`: what may still be read this way (the server's way has the call's allowance).
        auto mover = [&](const pollfd& desde_p, int desde, int hacia, Sentido& s, std::atomic<std::size_t>* cupo) {
            const std::size_t maximo = cupo ? std::min(s.datos.size(), cupo->load()) : s.datos.size();
            // A hang-up is reported whether asked for or not: with nothing to be read now, it ends here.
            if ((desde_p.revents & (POLLHUP | POLLERR)) && maximo == 0) cerrado = true;
            if ((desde_p.revents & (POLLIN | POLLHUP | POLLERR)) && s.vacio() && maximo > 0) {
                const ssize_t r = ::recv(desde, s.datos.data(), maximo, 0);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) cerrado = true;
                if (r > 0) {
                    s.inicio = 0;
                    s.fin = static_cast<std::size_t>(r);
                    if (cupo) *cupo -= s.fin;
                }
            }
            if (!s.vacio()) {
                const ssize_t w = ::send(hacia, s.datos.data() + s.inicio, s.fin - s.inicio, MSG_NOSIGNAL);
                if (w > 0) s.inicio += static_cast<std::size_t>(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR) cerrado = true;
            }
        };
        mover(ps[1], e.local.fd(), e.remoto.fd(), hacia_remoto, nullptr);
        mover(ps[2], e.remoto.fd(), e.local.fd(), hacia_local, &e.por_entregar);
    }
    return false;
}

// Once the copy has ended, until the relay goes: the port stays ours, and a driver that comes only
// now (closing or the deadline came first) is turned away at once, instead of waiting on a queue
// nobody reads or finding someone else on the port.
void rechazar_hasta_el_final(Pasarela::Estado& e) {
    for (;;) {
        {
            std::lock_guard l(e.m);
            if (e.deshecha) return;
        }
        std::array<pollfd, 2> ps{pollfd{e.aviso_lectura.fd(), POLLIN, 0}, pollfd{e.escucha.fd(), POLLIN, 0}};
        if (::poll(ps.data(), ps.size(), -1) < 0 && errno != EINTR) return;
        if (ps[0].revents != 0) vaciar_aviso(e);
        if (ps[1].revents != 0) Socket(::accept4(e.escucha.fd(), nullptr, nullptr, SOCK_CLOEXEC));  // closed here
    }
}

}  // namespace

Pasarela::Pasarela(std::shared_ptr<Estado> e) : estado_(std::move(e)) {}

std::expected<std::unique_ptr<Pasarela>, std::string> Pasarela::abrir(Socket remoto, Reloj::time_point limite,
                                                                      std::stop_token cierre) {
    auto e = std::make_shared<Estado>();
    e->remoto = std::move(remoto);
    e->limite = limite;
    e->escucha = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    int tubo[2];
    if (e->escucha.fd() < 0 || ::bind(e->escucha.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(e->escucha.fd(), kColaPasarela) != 0 ||
        ::getsockname(e->escucha.fd(), reinterpret_cast<sockaddr*>(&a), &l) != 0 ||
        ::pipe2(tubo, O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::unexpected("no se pudo preparar la conexion local: " + std::string(std::strerror(errno)));
    }
    e->aviso_lectura = Socket(tubo[0]);
    e->aviso_escritura = Socket(tubo[1]);
    e->puerto = ntohs(a.sin_port);
    if (!sin_bloqueo(e->remoto.fd())) {
        return std::unexpected("no se pudo preparar la conexion: " + std::string(std::strerror(errno)));
    }
    fijar(e->remoto.fd(), SOL_SOCKET, SO_KEEPALIVE, 1);
    fijar(e->remoto.fd(), IPPROTO_TCP, TCP_KEEPIDLE, kKeepaliveInactivo);
    fijar(e->remoto.fd(), IPPROTO_TCP, TCP_KEEPINTVL, kKeepaliveIntervalo);
    fijar(e->remoto.fd(), IPPROTO_TCP, TCP_KEEPCNT, kKeepaliveSondas);
    e->hilo = std::thread([raw = e.get()] {
        const bool aqui = copiar(*raw);
        {
            // Whatever ended the copy, both ends go now, so the driver's wait ends too.
            std::lock_guard l(raw->m);
            if (aqui) raw->terminada = true;
            terminar(*raw);
        }
        rechazar_hasta_el_final(*raw);
    });
    std::unique_ptr<Pasarela> p(new Pasarela(std::move(e)));
    // Closing ends the connections from the thread that asks for it, without waiting for the relay.
    p->al_cerrar_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        std::move(cierre), std::function<void()>([p = p.get()] { p->cortar(); }));
    return p;
}

Pasarela::~Pasarela() {
    al_cerrar_.reset();  // waits for a closing callback under way
    {
        std::lock_guard l(estado_->m);
        estado_->parar = true;
        estado_->deshecha = true;
    }
    avisar(*estado_);
    estado_->hilo.join();
}

std::uint16_t Pasarela::puerto() const { return estado_->puerto; }

bool Pasarela::cambiar_limite(Reloj::time_point limite) {
    bool vencida = false;
    {
        std::lock_guard l(estado_->m);
        estado_->limite = limite;
        vencida = estado_->vencida;
    }
    avisar(*estado_);
    return vencida;
}

void Pasarela::nueva_llamada(std::size_t bytes) {
    estado_->por_entregar = bytes;
    avisar(*estado_);
}

void Pasarela::cortar() {
    {
        std::lock_guard l(estado_->m);
        estado_->terminada = true;
        terminar(*estado_);
    }
    avisar(*estado_);
}

bool Pasarela::vencida() const { return estado_->vencida; }

bool Pasarela::terminada() const { return estado_->terminada; }

bool Pasarela::par_desconocido() const {
    std::lock_guard l(estado_->m);
    return estado_->desconocidos && estado_->local.fd() < 0;
}

}  // namespace quendra::sqlserver
