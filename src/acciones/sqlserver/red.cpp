#include "acciones/sqlserver/red.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "acciones/sqlserver/cadena.h"

namespace quendra::sqlserver {

namespace {

int milisegundos_hasta(Reloj::time_point limite) {
    const auto resto = std::chrono::ceil<std::chrono::milliseconds>(limite - Reloj::now()).count();
    return static_cast<int>(std::clamp<long long>(resto, 0, 60'000));
}

std::string texto_errno(int e) { return std::strerror(e); }

void fijar_puerto(Direccion& d, std::uint16_t puerto) {
    if (d.sa.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&d.sa)->sin6_port = htons(puerto);
    } else {
        reinterpret_cast<sockaddr_in*>(&d.sa)->sin_port = htons(puerto);
    }
}

bool sin_bloqueo(int fd) { return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0; }

// The TCP port of the instance in a Browser answer ("ServerName;S;InstanceName;I;...;tcp;1433;;"),
// one block per instance.
std::optional<std::uint16_t> puerto_de_respuesta(std::string_view datos, const std::string& instancia) {
    std::vector<std::string_view> partes;
    std::size_t desde = 0;
    for (std::size_t p = datos.find(';'); p != std::string_view::npos; p = datos.find(';', desde)) {
        partes.push_back(datos.substr(desde, p - desde));
        desde = p + 1;
    }
    partes.push_back(datos.substr(desde));
    bool es_la_nuestra = false;
    for (std::size_t i = 0; i + 1 < partes.size(); i += 2) {
        const std::string clave = minusculas_ascii(partes[i]);
        if (clave.empty()) {
            // The empty field after ";;" separates instances; realign on the next pair.
            es_la_nuestra = false;
            --i;
            continue;
        }
        if (clave == "instancename") es_la_nuestra = minusculas_ascii(partes[i + 1]) == minusculas_ascii(instancia);
        if (clave == "tcp" && es_la_nuestra) {
            unsigned v = 0;
            const std::string_view t = partes[i + 1];
            if (t.empty() || t.size() > 5 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return std::nullopt;
            }
            for (char c : t) v = v * 10 + static_cast<unsigned>(c - '0');
            if (v == 0 || v > 65535) return std::nullopt;
            return static_cast<std::uint16_t>(v);
        }
    }
    return std::nullopt;
}

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.liberar();
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

std::string Direccion::texto() const {
    std::array<char, INET6_ADDRSTRLEN> b{};
    if (sa.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_addr, b.data(), b.size());
    } else {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr, b.data(), b.size());
    }
    return b.data();
}

std::expected<std::vector<Direccion>, FalloRed> resolver(const std::string& anfitrion, Reloj::time_point limite) {
    // The system's resolver has no time limit of its own: it runs on a thread of its own, and a call
    // that gives up leaves it to finish alone with its own copy of everything it touches.
    struct Resolucion {
        std::mutex m;
        std::condition_variable cv;
        bool hecha = false;
        int codigo = 0;
        std::vector<Direccion> direcciones;
    };
    auto r = std::make_shared<Resolucion>();
    std::thread([r, nombre = anfitrion] {
        addrinfo pista{};
        pista.ai_family = AF_UNSPEC;
        pista.ai_socktype = SOCK_STREAM;
        pista.ai_flags = AI_ADDRCONFIG;
        addrinfo* lista = nullptr;
        const int codigo = ::getaddrinfo(nombre.c_str(), nullptr, &pista, &lista);
        std::vector<Direccion> ds;
        for (addrinfo* a = lista; codigo == 0 && a != nullptr; a = a->ai_next) {
            if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
            Direccion d;
            std::memcpy(&d.sa, a->ai_addr, a->ai_addrlen);
            d.longitud = a->ai_addrlen;
            ds.push_back(d);
        }
        if (lista != nullptr) ::freeaddrinfo(lista);
        std::lock_guard l(r->m);
        r->codigo = codigo;
        r->direcciones = std::move(ds);
        r->hecha = true;
        r->cv.notify_all();
    }).detach();
    std::unique_lock l(r->m);
    if (!r->cv.wait_until(l, limite, [&] { return r->hecha; })) {
        return std::unexpected(FalloRed{true, "no se resolvio el nombre " + anfitrion + " a tiempo"});
    }
    if (r->codigo != 0 || r->direcciones.empty()) {
        const char* causa = r->codigo != 0 ? ::gai_strerror(r->codigo) : "sin direcciones";
        return std::unexpected(FalloRed{false, "no se pudo resolver el nombre " + anfitrion + ": " + causa});
    }
    return std::move(r->direcciones);
}

std::expected<Socket, FalloRed> conectar_tcp(const std::vector<Direccion>& direcciones, std::uint16_t puerto,
                                             Reloj::time_point limite) {
    std::string ultimo = "sin direcciones";
    for (Direccion d : direcciones) {
        fijar_puerto(d, puerto);
        const std::string donde = d.texto() + ":" + std::to_string(puerto);
        Socket s(::socket(d.sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (s.fd() < 0) {
            ultimo = donde + ": " + texto_errno(errno);
            continue;
        }
        int e = 0;
        if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&d.sa), d.longitud) != 0) {
            if (errno != EINPROGRESS) {
                ultimo = donde + ": " + texto_errno(errno);
                continue;
            }
            pollfd p{s.fd(), POLLOUT, 0};
            int n = 0;
            do {
                n = ::poll(&p, 1, milisegundos_hasta(limite));
            } while (n < 0 && errno == EINTR);
            if (n == 0) return std::unexpected(FalloRed{true, donde + ": sin respuesta"});
            socklen_t l = sizeof e;
            if (n < 0) e = errno;
            else ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &e, &l);
        }
        if (e != 0) {
            ultimo = donde + ": " + texto_errno(e);
            if (Reloj::now() >= limite) return std::unexpected(FalloRed{true, ultimo});
            continue;
        }
        const int uno = 1;
        ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
        return s;
    }
    return std::unexpected(FalloRed{false, ultimo});
}

std::expected<std::uint16_t, FalloRed> preguntar_navegador(const std::vector<Direccion>& direcciones,
                                                           const std::string& anfitrion,
                                                           const std::string& instancia, Reloj::time_point limite) {
    const auto ahora = Reloj::now();
    const auto fin = ahora + std::min<Reloj::duration>(std::chrono::seconds(5), (limite - ahora) / 2);
    const std::string sin_respuesta =
        "el servicio SQL Server Browser de " + anfitrion + " no dio el puerto de la instancia " + instancia;
    // One socket per address family, asked together.
    std::vector<Socket> sockets;
    std::vector<Direccion> destinos;
    for (Direccion d : direcciones) {
        fijar_puerto(d, kPuertoNavegador);
        Socket s(::socket(d.sa.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (s.fd() < 0 || ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&d.sa), d.longitud) != 0) continue;
        sockets.push_back(std::move(s));
        destinos.push_back(d);
    }
    if (sockets.empty()) return std::unexpected(FalloRed{false, sin_respuesta});
    std::string pregunta(1, '\x04');
    pregunta += instancia;
    pregunta.push_back('\0');
    auto proxima = Reloj::now();
    while (Reloj::now() < fin) {
        if (Reloj::now() >= proxima) {
            for (const auto& s : sockets) ::send(s.fd(), pregunta.data(), pregunta.size(), MSG_NOSIGNAL);
            proxima = Reloj::now() + std::chrono::seconds(1);
        }
        std::vector<pollfd> ps;
        for (const auto& s : sockets) ps.push_back({s.fd(), POLLIN, 0});
        const int n = ::poll(ps.data(), ps.size(), milisegundos_hasta(std::min(fin, proxima)));
        if (n <= 0) continue;
        for (const auto& p : ps) {
            if ((p.revents & POLLIN) == 0) continue;
            std::array<char, 65536> b{};
            const ssize_t leidos = ::recv(p.fd, b.data(), b.size(), 0);
            if (leidos < 3 || b[0] != '\x05') continue;
            const std::size_t largo = static_cast<unsigned char>(b[1]) | (static_cast<unsigned char>(b[2]) << 8);
            const std::string_view datos(b.data() + 3, std::min<std::size_t>(largo, static_cast<std::size_t>(leidos) - 3));
            if (auto puerto = puerto_de_respuesta(datos, instancia)) return *puerto;
        }
    }
    return std::unexpected(FalloRed{false, sin_respuesta});
}

// --- Relay ------------------------------------------------------------------------------------------

struct Pasarela::Estado {
    Socket escucha;
    Socket remoto;
    Socket local;
    Socket aviso_lectura;  // a byte here wakes the relay: the limit was lifted, or it must stop
    Socket aviso_escritura;
    std::uint16_t puerto = 0;
    Reloj::time_point limite;
    std::mutex m;
    bool con_limite = true;
    bool parar = false;
    std::atomic<bool> vencida{false};
    std::thread hilo;
};

namespace {

// One direction of the copy.
struct Sentido {
    std::array<char, 32768> datos{};
    std::size_t inicio = 0;
    std::size_t fin = 0;
    bool vacio() const { return inicio == fin; }
};

void copiar(Pasarela::Estado& e) {
    Sentido hacia_remoto;
    Sentido hacia_local;
    bool cerrado = false;
    while (!cerrado) {
        bool con_limite = false;
        {
            // Decided under the lock, so that levantar_limite sees either a lifted limit or a run-out one.
            std::lock_guard l(e.m);
            if (e.parar) return;
            con_limite = e.con_limite;
            if (con_limite && Reloj::now() >= e.limite) {
                e.vencida = true;
                return;
            }
        }
        const bool aceptada = e.local.fd() >= 0;
        std::vector<pollfd> ps{{e.aviso_lectura.fd(), POLLIN, 0}};
        if (!aceptada) {
            ps.push_back({e.escucha.fd(), POLLIN, 0});
        } else {
            ps.push_back({e.local.fd(), static_cast<short>((hacia_remoto.vacio() ? POLLIN : 0) |
                                                           (hacia_local.vacio() ? 0 : POLLOUT)), 0});
            ps.push_back({e.remoto.fd(), static_cast<short>((hacia_local.vacio() ? POLLIN : 0) |
                                                            (hacia_remoto.vacio() ? 0 : POLLOUT)), 0});
        }
        const int n = ::poll(ps.data(), ps.size(), con_limite ? milisegundos_hasta(e.limite) : -1);
        if (n < 0 && errno != EINTR) return;
        if (n <= 0) continue;
        if (ps[0].revents != 0) {
            char b[16];
            (void)!::read(e.aviso_lectura.fd(), b, sizeof b);
        }
        if (!aceptada) {
            if (ps[1].revents == 0) continue;
            Socket s(::accept4(e.escucha.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (s.fd() < 0) continue;
            // One connection only: the listener goes as soon as the driver is in.
            e.local = std::move(s);
            e.escucha = Socket();
            const int uno = 1;
            ::setsockopt(e.local.fd(), IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
            continue;
        }
        auto mover = [&](const pollfd& desde_p, int desde, int hacia, Sentido& s) {
            if ((desde_p.revents & (POLLIN | POLLHUP | POLLERR)) && s.vacio()) {
                const ssize_t r = ::recv(desde, s.datos.data(), s.datos.size(), 0);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) cerrado = true;
                if (r > 0) {
                    s.inicio = 0;
                    s.fin = static_cast<std::size_t>(r);
                }
            }
            if (!s.vacio()) {
                const ssize_t w = ::send(hacia, s.datos.data() + s.inicio, s.fin - s.inicio, MSG_NOSIGNAL);
                if (w > 0) s.inicio += static_cast<std::size_t>(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR) cerrado = true;
            }
        };
        mover(ps[1], e.local.fd(), e.remoto.fd(), hacia_remoto);
        mover(ps[2], e.remoto.fd(), e.local.fd(), hacia_local);
    }
}

void avisar(Pasarela::Estado& e) { (void)!::write(e.aviso_escritura.fd(), "x", 1); }

}  // namespace

Pasarela::Pasarela(std::shared_ptr<Estado> e) : estado_(std::move(e)) {}

std::expected<std::unique_ptr<Pasarela>, std::string> Pasarela::abrir(Socket remoto, Reloj::time_point limite) {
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
        ::listen(e->escucha.fd(), 1) != 0 ||
        ::getsockname(e->escucha.fd(), reinterpret_cast<sockaddr*>(&a), &l) != 0 ||
        ::pipe2(tubo, O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::unexpected("no se pudo preparar la conexion local: " + texto_errno(errno));
    }
    e->aviso_lectura = Socket(tubo[0]);
    e->aviso_escritura = Socket(tubo[1]);
    e->puerto = ntohs(a.sin_port);
    if (!sin_bloqueo(e->remoto.fd())) return std::unexpected("no se pudo preparar la conexion: " + texto_errno(errno));
    e->hilo = std::thread([raw = e.get()] {
        copiar(*raw);
        // Whatever ended the copy, both ends go now, so the driver's wait ends too.
        std::lock_guard l(raw->m);
        ::shutdown(raw->remoto.fd(), SHUT_RDWR);
        if (raw->local.fd() >= 0) ::shutdown(raw->local.fd(), SHUT_RDWR);
        raw->escucha = Socket();
    });
    return std::unique_ptr<Pasarela>(new Pasarela(std::move(e)));
}

Pasarela::~Pasarela() {
    {
        std::lock_guard l(estado_->m);
        estado_->parar = true;
    }
    avisar(*estado_);
    estado_->hilo.join();
}

std::uint16_t Pasarela::puerto() const { return estado_->puerto; }

bool Pasarela::levantar_limite() {
    bool vencida = false;
    {
        std::lock_guard l(estado_->m);
        estado_->con_limite = false;
        vencida = estado_->vencida;
    }
    avisar(*estado_);
    return vencida;
}

bool Pasarela::vencida() const { return estado_->vencida; }

}  // namespace quendra::sqlserver
