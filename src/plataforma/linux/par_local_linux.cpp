#include "plataforma/linux/par_local_linux.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "util/descriptor.h"

namespace quendra {

namespace {

// The connection as the peer's socket sees it: its own end first. Addresses in the words the kernel
// keeps them in (network order), ports in host order.
struct Extremos {
    int familia = AF_INET;
    std::array<std::uint32_t, 4> dir_par{};
    std::array<std::uint32_t, 4> dir_nuestra{};
    std::uint16_t puerto_par = 0;
    std::uint16_t puerto_nuestro = 0;
};

bool leer_extremo(const sockaddr_storage& s, std::array<std::uint32_t, 4>& dir, std::uint16_t& puerto) {
    if (s.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(s);
        dir = {a.sin_addr.s_addr, 0, 0, 0};
        puerto = ntohs(a.sin_port);
        return true;
    }
    if (s.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
        std::memcpy(dir.data(), &a.sin6_addr, sizeof a.sin6_addr);
        puerto = ntohs(a.sin6_port);
        return true;
    }
    return false;
}

// An IPv4 address as an IPv6 socket shows it (::ffff:a.b.c.d).
bool mapeada_v4(const std::array<std::uint32_t, 4>& d) { return d[0] == 0 && d[1] == 0 && d[2] == htonl(0xFFFF); }

// None when `fd` is no connected TCP socket over IP.
std::optional<Extremos> extremos(int fd) {
    int protocolo = 0;
    socklen_t largo = sizeof protocolo;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocolo, &largo) != 0 || protocolo != IPPROTO_TCP) {
        return std::nullopt;
    }
    sockaddr_storage nuestra{};
    sockaddr_storage par{};
    socklen_t ln = sizeof nuestra;
    socklen_t lp = sizeof par;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&nuestra), &ln) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&par), &lp) != 0 || nuestra.ss_family != par.ss_family) {
        return std::nullopt;
    }
    Extremos e;
    e.familia = par.ss_family;
    if (!leer_extremo(par, e.dir_par, e.puerto_par) || !leer_extremo(nuestra, e.dir_nuestra, e.puerto_nuestro)) {
        return std::nullopt;
    }
    // An IPv4 client of an IPv6 listener holds an IPv4 socket, and is listed as one.
    if (e.familia == AF_INET6 && mapeada_v4(e.dir_par) && mapeada_v4(e.dir_nuestra)) {
        e.familia = AF_INET;
        e.dir_par = {e.dir_par[3], 0, 0, 0};
        e.dir_nuestra = {e.dir_nuestra[3], 0, 0, 0};
    }
    return e;
}

struct SocketVisto {
    std::uint32_t uid = 0;
    std::uint64_t inodo = 0;  // 0 for a socket no process holds any more
};

struct Respuesta {
    bool preguntada = false;            // the table could be asked
    std::optional<SocketVisto> socket;  // the peer's socket, when the table has that connection
};

std::size_t bytes_direccion(int familia) { return familia == AF_INET ? 4 : 16; }

Respuesta por_diagnostico(const Extremos& e) {
    const Descriptor nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (nl.fd < 0) return {};
    struct {
        nlmsghdr cabecera;
        inet_diag_req_v2 peticion;
    } p{};
    p.cabecera.nlmsg_len = sizeof p;
    p.cabecera.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    p.cabecera.nlmsg_flags = NLM_F_REQUEST;  // one connection, by its ends: no dump
    p.cabecera.nlmsg_seq = 1;
    p.peticion.sdiag_family = static_cast<std::uint8_t>(e.familia);
    p.peticion.sdiag_protocol = IPPROTO_TCP;
    p.peticion.idiag_states = ~0U;
    p.peticion.id.idiag_sport = htons(e.puerto_par);
    p.peticion.id.idiag_dport = htons(e.puerto_nuestro);
    std::memcpy(p.peticion.id.idiag_src, e.dir_par.data(), bytes_direccion(e.familia));
    std::memcpy(p.peticion.id.idiag_dst, e.dir_nuestra.data(), bytes_direccion(e.familia));
    p.peticion.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    p.peticion.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl nucleo{};
    nucleo.nl_family = AF_NETLINK;
    if (::sendto(nl.fd, &p, sizeof p, 0, reinterpret_cast<const sockaddr*>(&nucleo), sizeof nucleo) !=
        static_cast<ssize_t>(sizeof p)) {
        return {};
    }
    // The kernel answers a lookup of one connection as it takes it; the wait only guards against a
    // kernel that does otherwise.
    pollfd espera{nl.fd, POLLIN, 0};
    if (::poll(&espera, 1, 1000) != 1) return {};
    alignas(nlmsghdr) std::array<char, 8192> b{};
    ssize_t n = ::recv(nl.fd, b.data(), b.size(), MSG_DONTWAIT);
    if (n <= 0) return {};
    auto resto = static_cast<unsigned int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(b.data()); NLMSG_OK(h, resto); h = NLMSG_NEXT(h, resto)) {
        if (h->nlmsg_seq != p.cabecera.nlmsg_seq) continue;
        // Not even "no such connection" is taken from it: the same error also says that the
        // kernel has no table for TCP. The other table is asked then.
        if (h->nlmsg_type == NLMSG_ERROR) return {};
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {};
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // That very connection, never a listener the lookup falls back on once the peer has gone.
        const bool la_misma = m->idiag_state != TCP_LISTEN && m->id.idiag_sport == htons(e.puerto_par) &&
                              m->id.idiag_dport == htons(e.puerto_nuestro) &&
                              std::memcmp(m->id.idiag_src, e.dir_par.data(), bytes_direccion(e.familia)) == 0 &&
                              std::memcmp(m->id.idiag_dst, e.dir_nuestra.data(), bytes_direccion(e.familia)) == 0;
        if (!la_misma) return {true, std::nullopt};
        return {true, SocketVisto{m->idiag_uid, m->idiag_inode}};
    }
    return {};
}

// An end as the /proc/net tables write it: the address's words in hexadecimal as the kernel keeps
// them, then the port.
std::string texto_extremo(int familia, const std::array<std::uint32_t, 4>& dir, std::uint16_t puerto) {
    std::string r;
    char palabra[16];
    for (std::size_t i = 0; i < bytes_direccion(familia) / 4; ++i) {
        std::snprintf(palabra, sizeof palabra, "%08X", dir[i]);
        r += palabra;
    }
    std::snprintf(palabra, sizeof palabra, ":%04X", puerto);
    return r + palabra;
}

Respuesta por_proc_net(const Extremos& e) {
    std::ifstream tabla(e.familia == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string linea;
    if (!tabla || !std::getline(tabla, linea)) return {};  // the titles' line
    const std::string local = texto_extremo(e.familia, e.dir_par, e.puerto_par);
    const std::string remota = texto_extremo(e.familia, e.dir_nuestra, e.puerto_nuestro);
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    while (std::getline(tabla, linea)) {
        std::istringstream campos(linea);
        std::string sl, l, r, estado, colas, reloj, reenvios;
        std::uint32_t uid = 0;
        std::uint64_t espera = 0;
        std::uint64_t inodo = 0;
        if (!(campos >> sl >> l >> r >> estado >> colas >> reloj >> reenvios >> uid >> espera >> inodo)) continue;
        if (l == local && r == remota && estado != "0A") return {true, SocketVisto{uid, inodo}};
    }
    return {true, std::nullopt};
}

// Whether the socket of that inode is one of this process's descriptors; none when they cannot be
// listed.
std::optional<bool> socket_propio(std::uint64_t inodo) {
    const std::unique_ptr<DIR, int (*)(DIR*)> descriptores(::opendir("/proc/self/fd"), ::closedir);
    if (!descriptores) return std::nullopt;
    const std::string buscado = "socket:[" + std::to_string(inodo) + "]";
    std::array<char, 64> destino{};
    while (const dirent* d = ::readdir(descriptores.get())) {
        if (d->d_name[0] == '.') continue;
        const ssize_t n = ::readlinkat(::dirfd(descriptores.get()), d->d_name, destino.data(), destino.size());
        if (n == static_cast<ssize_t>(buscado.size()) && std::memcmp(destino.data(), buscado.data(), buscado.size()) == 0) {
            return true;
        }
    }
    return false;
}

DuenoPar veredicto(const Respuesta& r) {
    // Gone already, or closed by whoever held it: nothing says whose it was.
    if (!r.socket || r.socket->inodo == 0) return DuenoPar::desconocido;
    if (r.socket->uid != ::geteuid()) return DuenoPar::otro;
    const auto propio = socket_propio(r.socket->inodo);
    if (!propio) return DuenoPar::desconocido;
    return *propio ? DuenoPar::este_proceso : DuenoPar::otro;
}

}  // namespace

std::optional<DuenoPar> dueno_par_segun(int fd, TablaConexiones tabla, const std::function<void()>& entre_medias) {
    const auto e = extremos(fd);
    if (!e) return DuenoPar::desconocido;
    if (entre_medias) entre_medias();
    const Respuesta r = tabla == TablaConexiones::diagnostico ? por_diagnostico(*e) : por_proc_net(*e);
    if (!r.preguntada) return std::nullopt;
    // The table names whoever holds those ends now: had the peer reset since our look, another
    // socket (one of ours, even) could have taken them. A connection never comes back from a
    // reset, so one still connected after the answer is the one the table saw.
    sockaddr_storage par{};
    socklen_t largo = sizeof par;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&par), &largo) != 0) return DuenoPar::desconocido;
    return veredicto(r);
}

DuenoPar dueno_par_local(int fd) {
    for (const TablaConexiones t : {TablaConexiones::diagnostico, TablaConexiones::proc_net}) {
        if (const auto d = dueno_par_segun(fd, t)) return *d;
    }
    return DuenoPar::desconocido;
}

}  // namespace quendra
