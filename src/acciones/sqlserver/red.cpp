/*
 * Network steps taken before the relay for a SQL Server connection. They resolve a name on a
 * detached thread, try a non-blocking TCP connect address by address and ask the SQL Server
 * Browser over UDP for an instance's port. Each step waits with poll up to a deadline, in slices
 * of at most 100 ms while a stop can still be asked for, and reports its failure as a FalloRed.
 * Socket owns one descriptor, Direccion gives an address's text, and milisegundos_hasta turns a
 * deadline into a poll timeout.
 */
#include "acciones/sqlserver/red.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "acciones/sqlserver/cadena.h"

namespace quendra::sqlserver {

namespace {

// A wait of the steps before the relay: up to the deadline, in short slices while closing may still
// be asked, so that it is seen at once.
int espera_con_cierre(Reloj::time_point limite, const std::stop_token& cierre) {
    const int ms = milisegundos_hasta(limite);
    // With 3000 ms left and a stop possible, this waits 100 ms and the caller checks the stop
    // again; without a stop source it waits the whole 3000 ms.
    return cierre.stop_possible() ? std::min(ms, 100) : ms;
}

// Sets the second flag, where the deadline failures below set the first.
FalloRed parado() { return FalloRed{false, true, "la aplicacion se cierra"}; }

std::string texto_errno(int e) { return std::strerror(e); }

void fijar_puerto(Direccion& d, std::uint16_t puerto) {
    // Any family other than AF_INET6 is written as IPv4.
    if (d.sa.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&d.sa)->sin6_port = htons(puerto);
    } else {
        reinterpret_cast<sockaddr_in*>(&d.sa)->sin_port = htons(puerto);
    }
}

// The TCP port of the instance in a Browser answer ("ServerName;S;InstanceName;I;...;tcp;1433;;"),
// one block per instance.
std::optional<std::uint16_t> puerto_de_respuesta(std::string_view datos, const std::string& instancia) {
    // Fields split on ';', the one after the last ';' kept too: "a;b;;" gives "a", "b", "", "".
    std::vector<std::string_view> partes;
    std::size_t desde = 0;
    for (std::size_t p = datos.find(';'); p != std::string_view::npos; p = datos.find(';', desde)) {
        partes.push_back(datos.substr(desde, p - desde));
        desde = p + 1;
    }
    partes.push_back(datos.substr(desde));
    bool es_la_nuestra = false;
    // Walks key and value pairs; on an empty key, --i plus the loop's +2 moves one field on. In
    // "tcp;1433;;ServerName;x", the pair after 1433 starts at the empty field, and the realignment
    // starts the next pair at ServerName.
    for (std::size_t i = 0; i + 1 < partes.size(); i += 2) {
        const std::string clave = minusculas_ascii(partes[i]);
        if (clave.empty()) {
            // The empty field after ";;" separates instances; realign on the next pair.
            es_la_nuestra = false;
            --i;
            continue;
        }
        // Instance names are compared without regard to ASCII case.
        if (clave == "instancename") es_la_nuestra = minusculas_ascii(partes[i + 1]) == minusculas_ascii(instancia);
        // A tcp field only counts after the matching InstanceName within the same block.
        if (clave == "tcp" && es_la_nuestra) {
            unsigned v = 0;
            const std::string_view t = partes[i + 1];
            // At most five digits keeps `v` small before the range check: "65536" passes here but
            // is refused below, as is 0.
            if (t.empty() || t.size() > 5 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return std::nullopt;
            }
            for (char c : t) v = v * 10 + static_cast<unsigned>(c - '0');
            if (v == 0 || v > 65535) return std::nullopt;
            return static_cast<std::uint16_t>(v);
        }
    }
    // No block for the instance, or no tcp field in it.
    return std::nullopt;
}

}  // namespace

int milisegundos_hasta(Reloj::time_point limite) {
    // Rounded up, so 0.4 ms left gives 1 ms rather than a 0 wait. The clamp gives 0 past the
    // deadline and at most a minute per poll, which the looping callers recompute.
    const auto resto = std::chrono::ceil<std::chrono::milliseconds>(limite - Reloj::now()).count();
    return static_cast<int>(std::clamp<long long>(resto, 0, 60'000));
}

Socket& Socket::operator=(Socket&& o) noexcept {
    // A self-move keeps the descriptor open; otherwise the old one is closed before taking the
    // other's.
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

std::expected<std::vector<Direccion>, FalloRed> resolver(const std::string& anfitrion, Reloj::time_point limite,
                                                        std::stop_token cierre) {
    // The system's resolver has no time limit of its own: it runs on a thread of its own, and a call
    // that gives up leaves it to finish alone with its own copy of everything it touches.
    struct Resolucion {
        std::mutex m;
        std::condition_variable_any cv;
        bool hecha = false;
        int codigo = 0;
        std::vector<Direccion> direcciones;
    };
    // Shared, so the detached thread still owns the result after the caller has stopped waiting.
    auto r = std::make_shared<Resolucion>();
    std::thread([r, nombre = anfitrion] {
        addrinfo pista{};
        pista.ai_family = AF_UNSPEC;
        pista.ai_socktype = SOCK_STREAM;
        // AI_ADDRCONFIG leaves out families the host has no address configured for.
        pista.ai_flags = AI_ADDRCONFIG;
        addrinfo* lista = nullptr;
        const int codigo = ::getaddrinfo(nombre.c_str(), nullptr, &pista, &lista);
        std::vector<Direccion> ds;
        for (addrinfo* a = lista; codigo == 0 && a != nullptr; a = a->ai_next) {
            // Only IPv4 and IPv6 entries are kept.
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
    // False on a stop or at the deadline; the stop is checked first to tell the two apart.
    if (!r->cv.wait_until(l, cierre, limite, [&] { return r->hecha; })) {
        if (cierre.stop_requested()) return std::unexpected(parado());
        return std::unexpected(FalloRed{true, false, "no se resolvio el nombre " + anfitrion + " a tiempo"});
    }
    // A success with no usable address is a failure too.
    if (r->codigo != 0 || r->direcciones.empty()) {
        const char* causa = r->codigo != 0 ? ::gai_strerror(r->codigo) : "sin direcciones";
        return std::unexpected(FalloRed{false, false, "no se pudo resolver el nombre " + anfitrion + ": " + causa});
    }
    return std::move(r->direcciones);
}

std::expected<Socket, FalloRed> conectar_tcp(const std::vector<Direccion>& direcciones, std::uint16_t puerto,
                                             Reloj::time_point limite, std::stop_token cierre) {
    std::string ultimo = "sin direcciones";
    // Copied, so the port is set for each attempt without touching the caller's list.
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
            // A non-blocking connect normally answers EINPROGRESS, then the socket becomes
            // writable when it completes.
            if (errno != EINPROGRESS) {
                ultimo = donde + ": " + texto_errno(errno);
                continue;
            }
            pollfd p{s.fd(), POLLOUT, 0};
            int n = 0;
            do {
                if (cierre.stop_requested()) return std::unexpected(parado());
                n = ::poll(&p, 1, espera_con_cierre(limite, cierre));
            } while ((n < 0 && errno == EINTR) || (n == 0 && Reloj::now() < limite));
            if (n == 0) return std::unexpected(FalloRed{true, false, donde + ": sin respuesta"});
            socklen_t l = sizeof e;
            // A poll error gives errno; otherwise SO_ERROR holds the connect's outcome.
            if (n < 0) e = errno;
            else ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &e, &l);
        }
        if (e != 0) {
            ultimo = donde + ": " + texto_errno(e);
            // A refused address past the deadline ends the attempt as a timeout; otherwise the
            // next address is tried.
            if (Reloj::now() >= limite) return std::unexpected(FalloRed{true, false, ultimo});
            continue;
        }
        const int uno = 1;
        ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
        return s;
    }
    // Every address failed: the last one's error, not marked as a timeout.
    return std::unexpected(FalloRed{false, false, ultimo});
}

std::expected<std::uint16_t, FalloRed> preguntar_navegador(const std::vector<Direccion>& direcciones,
                                                           const std::string& anfitrion,
                                                           const std::string& instancia, Reloj::time_point limite,
                                                           std::stop_token cierre) {
    const auto ahora = Reloj::now();
    // The Browser gets at most 5 s or half the time left, whichever is less, leaving the rest for
    // connecting: with 8 s left it gets 4 s.
    const auto fin = ahora + std::min<Reloj::duration>(std::chrono::seconds(5), (limite - ahora) / 2);
    const std::string sin_respuesta =
        "el servicio SQL Server Browser de " + anfitrion + " no dio el puerto de la instancia " + instancia;
    // One socket per address family, asked together.
    std::vector<Socket> sockets;
    std::vector<Direccion> destinos;
    for (Direccion d : direcciones) {
        fijar_puerto(d, kPuertoNavegador);
        Socket s(::socket(d.sa.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        // Connecting the UDP socket fixes its peer, so recv only gets that address's datagrams; an
        // address that fails here is skipped.
        if (s.fd() < 0 || ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&d.sa), d.longitud) != 0) continue;
        sockets.push_back(std::move(s));
        destinos.push_back(d);
    }
    if (sockets.empty()) return std::unexpected(FalloRed{false, false, sin_respuesta});
    // One request type byte, the instance name, then a terminating zero byte.
    std::string pregunta(1, '\x04');
    pregunta += instancia;
    pregunta.push_back('\0');
    auto proxima = Reloj::now();
    while (Reloj::now() < fin) {
        if (cierre.stop_requested()) return std::unexpected(parado());
        // Resent to every socket each second until an answer or `fin`, since a datagram can be
        // lost.
        if (Reloj::now() >= proxima) {
            for (const auto& s : sockets) ::send(s.fd(), pregunta.data(), pregunta.size(), MSG_NOSIGNAL);
            proxima = Reloj::now() + std::chrono::seconds(1);
        }
        std::vector<pollfd> ps;
        for (const auto& s : sockets) ps.push_back({s.fd(), POLLIN, 0});
        // Wakes at the next resend or at `fin`, whichever comes first.
        const int n = ::poll(ps.data(), ps.size(), espera_con_cierre(std::min(fin, proxima), cierre));
        if (n <= 0) continue;
        for (const auto& p : ps) {
            if ((p.revents & POLLIN) == 0) continue;
            std::array<char, 65536> b{};
            const ssize_t leidos = ::recv(p.fd, b.data(), b.size(), 0);
            // Too short an answer, or one with another type byte, is ignored.
            if (leidos < 3 || b[0] != '\x05') continue;
            // Two-byte little-endian length after the type byte.
            const std::size_t largo = static_cast<unsigned char>(b[1]) | (static_cast<unsigned char>(b[2]) << 8);
            // The stated length is capped by what arrived, so an overstated length reads only the
            // received bytes.
            const std::string_view datos(b.data() + 3, std::min<std::size_t>(largo, static_cast<std::size_t>(leidos) - 3));
            // The first answer naming the instance's port wins.
            if (auto puerto = puerto_de_respuesta(datos, instancia)) return *puerto;
        }
    }
    if (cierre.stop_requested()) return std::unexpected(parado());
    return std::unexpected(FalloRed{false, false, sin_respuesta});
}

}  // namespace quendra::sqlserver
