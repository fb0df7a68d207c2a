// Whose socket is at the other end of a connection to one of our loopback ports: ours only when
// this very process holds it; another process of ours, another user, or a peer already gone are
// never taken for it. Each case is asked of both system tables and of the choice between them.

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "plataforma/linux/par_local_linux.h"
#include "plataforma/par_local.h"
#include "util/descriptor.h"

namespace quendra {
namespace {

// A listener on the loopback address of `familia`; none where the machine has no such address.
struct Escucha {
    Descriptor fd;
    sockaddr_storage direccion{};
    socklen_t largo = 0;
};

std::optional<Escucha> escuchar(int familia) {
    Escucha e;
    e.fd = Descriptor(::socket(familia, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (familia == AF_INET) {
        auto& a = reinterpret_cast<sockaddr_in&>(e.direccion);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        e.largo = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in6&>(e.direccion);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        e.largo = sizeof a;
    }
    auto* sa = reinterpret_cast<sockaddr*>(&e.direccion);
    if (e.fd.fd < 0 || ::bind(e.fd.fd, sa, e.largo) != 0 || ::listen(e.fd.fd, 8) != 0 ||
        ::getsockname(e.fd.fd, sa, &e.largo) != 0) {
        return std::nullopt;
    }
    return e;
}

enum class Quien {
    este_proceso,        // a socket of this process, still held
    este_proceso_cerro,  // a socket of this process, closed before the look
    hijo,                // another process of this user
    otro_usuario,        // a process of another user (needs root to make one)
    hijo_que_reinicia,   // another process, which resets its connection before the look
};

// Runs `caso` against a connection from `quien` to `e`, accepted here.
class Conexion {
public:
    Conexion(const Escucha& e, Quien quien) {
        const auto* sa = reinterpret_cast<const sockaddr*>(&e.direccion);
        if (quien == Quien::este_proceso || quien == Quien::este_proceso_cerro) {
            propio_ = Descriptor(::socket(e.direccion.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
            EXPECT_EQ(::connect(propio_.fd, sa, e.largo), 0) << std::strerror(errno);
        } else {
            hijo_ = ::fork();
            if (hijo_ == 0) {
                // Only calls fit for a forked child of a threaded process from here on.
                if (quien == Quien::otro_usuario &&
                    (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                     ::setresuid(65534, 65534, 65534) != 0)) {
                    ::_exit(2);
                }
                const int s = ::socket(e.direccion.ss_family, SOCK_STREAM, 0);
                if (::connect(s, sa, e.largo) != 0) ::_exit(3);
                if (quien == Quien::hijo_que_reinicia) {
                    const linger ya{1, 0};
                    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &ya, sizeof ya);
                    ::_exit(0);
                }
                // Held until our end closes.
                char b;
                while (::read(s, &b, 1) > 0) {
                }
                ::_exit(0);
            }
            if (quien == Quien::hijo_que_reinicia) esperar_hijo();
        }
        pollfd p{e.fd.fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 30000), 1) << "no connection came";
        aceptada_ = Descriptor(::accept4(e.fd.fd, nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_GE(aceptada_.fd, 0) << std::strerror(errno);
        if (quien == Quien::este_proceso_cerro) {
            propio_.cerrar();
            // Our end sees the close once the peer's socket has let go of it.
            pollfd fin{aceptada_.fd, POLLIN, 0};
            EXPECT_EQ(::poll(&fin, 1, 30000), 1);
        }
    }
    ~Conexion() {
        aceptada_.cerrar();
        esperar_hijo();
    }
    Conexion(const Conexion&) = delete;
    Conexion& operator=(const Conexion&) = delete;
    int fd() const { return aceptada_.fd; }
    // The child's exit status, once it has ended.
    int esperar_hijo() {
        int estado = -1;
        if (hijo_ > 0) {
            while (::waitpid(hijo_, &estado, 0) < 0 && errno == EINTR) {
            }
            hijo_ = -1;
            estado_ = estado;
        }
        return estado_;
    }

private:
    Descriptor propio_;
    Descriptor aceptada_;
    pid_t hijo_ = -1;
    int estado_ = -1;
};

TEST(DuenoParLocal, SoloUnSocketDeEsteProcesoEsNuestro) {
    struct Caso {
        const char* nombre;
        int familia;
        Quien quien;
        DuenoPar esperado;
    };
    const Caso casos[] = {
        {"este proceso", AF_INET, Quien::este_proceso, DuenoPar::este_proceso},
        {"este proceso, IPv6", AF_INET6, Quien::este_proceso, DuenoPar::este_proceso},
        {"otro proceso del mismo usuario", AF_INET, Quien::hijo, DuenoPar::otro},
        {"otro proceso del mismo usuario, IPv6", AF_INET6, Quien::hijo, DuenoPar::otro},
        {"otro usuario", AF_INET, Quien::otro_usuario, DuenoPar::otro},
        {"el socket propio ya cerrado", AF_INET, Quien::este_proceso_cerro, DuenoPar::desconocido},
        {"otro proceso que ya reinicio la conexion", AF_INET, Quien::hijo_que_reinicia, DuenoPar::desconocido},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        if (c.quien == Quien::otro_usuario && ::geteuid() != 0) continue;  // only root can make one
        const auto e = escuchar(c.familia);
        if (!e) {
            ASSERT_EQ(c.familia, AF_INET6) << "no IPv4 loopback";
            continue;  // a machine without IPv6 on its loopback
        }
        const Conexion conexion(*e, c.quien);
        ASSERT_GE(conexion.fd(), 0);
        for (const TablaConexiones t : {TablaConexiones::diagnostico, TablaConexiones::proc_net}) {
            SCOPED_TRACE(t == TablaConexiones::diagnostico ? "diagnostico" : "proc_net");
            const auto d = dueno_par_segun(conexion.fd(), t);
            ASSERT_TRUE(d.has_value()) << "the table could not be asked";
            EXPECT_EQ(*d, c.esperado);
        }
        EXPECT_EQ(dueno_par_local(conexion.fd()), c.esperado);
    }
}

TEST(DuenoParLocal, UnParQueSeReiniciaMientrasSePreguntaNoEsDeQuienTomaDespuesSusExtremos) {
    // The peer resets after our look at the connection's ends and before the table answers, and a
    // socket of ours, bound to the very same ends, connects in its place: the table then names it,
    // yet the connection asked about is dead and was never its.
    for (const TablaConexiones t : {TablaConexiones::diagnostico, TablaConexiones::proc_net}) {
        SCOPED_TRACE(t == TablaConexiones::diagnostico ? "diagnostico" : "proc_net");
        const auto e = escuchar(AF_INET);
        ASSERT_TRUE(e.has_value());
        const auto* destino = reinterpret_cast<const sockaddr*>(&e->direccion);
        // Its port bound first, so that it shares it with no other connection of the machine and
        // the successor can take it up.
        sockaddr_storage extremo{};
        socklen_t largo = sizeof(sockaddr_in);
        reinterpret_cast<sockaddr_in&>(extremo) = sockaddr_in{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
        Descriptor par(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::bind(par.fd, reinterpret_cast<const sockaddr*>(&extremo), largo), 0) << std::strerror(errno);
        ASSERT_EQ(::getsockname(par.fd, reinterpret_cast<sockaddr*>(&extremo), &largo), 0);
        ASSERT_EQ(::connect(par.fd, destino, e->largo), 0) << std::strerror(errno);
        const Descriptor aceptada(::accept4(e->fd.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(aceptada.fd, 0);
        Descriptor sucesor;
        const auto d = dueno_par_segun(aceptada.fd, t, [&] {
            const linger ya{1, 0};
            ::setsockopt(par.fd, SOL_SOCKET, SO_LINGER, &ya, sizeof ya);
            par.cerrar();
            sucesor = Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const int uno = 1;
            ::setsockopt(sucesor.fd, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
            EXPECT_EQ(::bind(sucesor.fd, reinterpret_cast<const sockaddr*>(&extremo), largo), 0) << std::strerror(errno);
            EXPECT_EQ(::connect(sucesor.fd, destino, e->largo), 0) << std::strerror(errno);
        });
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(*d, DuenoPar::desconocido);
    }
}

TEST(DuenoParLocal, LoQueNoEsUnaConexionTcpNoEsDeNadieConocido) {
    int par[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par), 0);
    const Descriptor a(par[0]), b(par[1]);
    const Descriptor suelto(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    for (const int fd : {a.fd, suelto.fd, -1}) {
        EXPECT_EQ(dueno_par_local(fd), DuenoPar::desconocido) << fd;
    }
}

}  // namespace
}  // namespace quendra
