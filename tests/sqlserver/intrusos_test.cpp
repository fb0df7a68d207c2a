// Another local user going after the loopback relay through which the driver reaches the server:
// connecting to it before the driver does, many times over, resetting and trying to take its port,
// or watching for every new listener and racing to it. Nobody but this process's driver gets a byte
// of the server, nobody gets a byte of the driver, and the lookups answer the server's rows; where
// the system cannot say whose a connection is, it is not served and the lookup says why.

#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "acciones/sqlserver/consultas.h"
#include "plataforma/procesos.h"
#include "sqlserver/comun.h"
#include "util/descriptor.h"

extern char** environ;

namespace quendra::pruebas {
namespace {

using namespace std::chrono_literals;

// What the intruder reports at its end.
struct Botin {
    std::size_t puertos = 0;
    std::size_t conectadas = 0;
    std::size_t recibidos = 0;   // bytes that came back on its own connections
    std::size_t tomados = 0;     // ports it could bind after resetting its connection
    std::size_t capturados = 0;  // bytes that reached it on a port it took
};

// intruso_local, started as another user when the test runs as root (else, or when `mismo_usuario`,
// as another process of this user), talking through pipes.
class Intruso {
public:
    explicit Intruso(std::vector<std::string> argumentos, bool mismo_usuario = false) {
        const std::string programa = std::string(QUENDRA_DIR_BINARIOS) + "/tests/sqlserver/intruso_local";
        argumentos.insert(argumentos.begin(), programa);
        if (::geteuid() == 0 && !mismo_usuario) {
            argumentos.push_back("--usuario");
            argumentos.push_back("65534");
        }
        int entrada[2];
        int salida[2];
        if (::pipe2(entrada, O_CLOEXEC) != 0 || ::pipe2(salida, O_CLOEXEC) != 0) return;
        const Descriptor entrada_suya(entrada[0]);
        const Descriptor salida_suya(salida[1]);
        entrada_ = Descriptor(entrada[1]);
        salida_ = Descriptor(salida[0]);
        posix_spawn_file_actions_t acciones;
        posix_spawn_file_actions_init(&acciones);
        posix_spawn_file_actions_adddup2(&acciones, entrada_suya.fd, 0);
        posix_spawn_file_actions_adddup2(&acciones, salida_suya.fd, 1);
        std::vector<char*> argv;
        for (auto& a : argumentos) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int e = ::posix_spawn(&pid_, programa.c_str(), &acciones, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&acciones);
        EXPECT_EQ(e, 0) << programa << ": " << std::strerror(e);
        if (e != 0) pid_ = -1;
    }
    ~Intruso() { terminar(); }
    Intruso(const Intruso&) = delete;
    Intruso& operator=(const Intruso&) = delete;

    // Its next line of output; empty once it has ended.
    std::string linea() {
        for (;;) {
            if (const auto fin = leido_.find('\n'); fin != std::string::npos) {
                std::string l = leido_.substr(0, fin);
                leido_.erase(0, fin + 1);
                return l;
            }
            char b[256];
            const ssize_t n = salida_.fd >= 0 ? ::read(salida_.fd, b, sizeof b) : 0;
            if (n <= 0) return {};
            leido_.append(b, static_cast<std::size_t>(n));
        }
    }

    // Tells it to stop (its input closes), reads its report and waits for it.
    Botin terminar() {
        entrada_.cerrar();
        Botin b;
        if (pid_ < 0) return b;
        const std::string informe = linea();
        std::istringstream campos(informe);
        std::string nombre;
        campos >> nombre >> b.puertos >> nombre >> b.conectadas >> nombre >> b.recibidos >> nombre >> b.tomados >>
            nombre >> b.capturados;
        EXPECT_FALSE(campos.fail()) << "report: " << informe;
        int estado = 0;
        while (::waitpid(pid_, &estado, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << "the intruder failed: " << estado;
        return b;
    }

private:
    pid_t pid_ = -1;
    Descriptor entrada_;
    Descriptor salida_;
    std::string leido_;
};

// One row for a row lookup, two pairs for a listing.
OpcionesTds servidor_real() {
    OpcionesTds o;
    o.responder = [](const PeticionTds& p) {
        const bool lista = !p.parametros.empty() && p.parametros[0].valor &&
                           p.parametros[0].valor->find("DISTINCT") != std::string::npos;
        if (lista) {
            return RespuestaTds{{"K", "T"}, {{std::string("1"), std::string("Uno")}, {std::string("2"), std::string("Dos")}},
                                std::nullopt};
        }
        return RespuestaTds{{"C0"}, {{std::string("Ana")}}, std::nullopt};
    };
    return o;
}

TEST(SqlServerIntrusos, QuienLlegaAntesQueElControladorNoRecibeNadaNiSeQuedaElPuerto) {
    struct Caso {
        const char* nombre;
        int conexiones;
        bool cortada;  // the relay already ended (closing came before anyone connected)
        bool mismo_usuario = false;
    };
    // More connections than a short accept queue holds, so that the driver's would have waited
    // behind them.
    for (const Caso& c : {Caso{"una conexion", 1, false}, Caso{"muchas conexiones", 40, false},
                          Caso{"otro programa del mismo usuario", 1, false, true},
                          Caso{"con la pasarela ya terminada", 1, true}}) {
        SCOPED_TRACE(c.nombre);
        ServidorTds srv(servidor_real());
        auto direcciones = sqlserver::resolver("127.0.0.1", sqlserver::Reloj::now() + 10s);
        ASSERT_TRUE(direcciones.has_value()) << direcciones.error().texto;
        auto remoto = sqlserver::conectar_tcp(*direcciones, srv.puerto(), sqlserver::Reloj::now() + 10s);
        ASSERT_TRUE(remoto.has_value()) << remoto.error().texto;
        auto pasarela = sqlserver::Pasarela::abrir(std::move(*remoto), sqlserver::Reloj::now() + 60s);
        ASSERT_TRUE(pasarela.has_value()) << pasarela.error();
        sqlserver::Pasarela& relevo = **pasarela;
        if (c.cortada) relevo.cortar();

        // The intruder comes first and ends once every connection of its has been turned away.
        Intruso intruso({"primero", std::to_string(relevo.puerto()), std::to_string(c.conexiones)}, c.mismo_usuario);
        const Botin b = intruso.terminar();
        EXPECT_EQ(b.conectadas, static_cast<std::size_t>(c.conexiones));
        EXPECT_EQ(b.recibidos, 0u) << "the server's answer went to the intruder";
        EXPECT_EQ(b.tomados, 0u) << "the relay's port was free for the intruder";
        EXPECT_EQ(srv.conexiones(), 1u);

        // The driver, coming later, logs in to the server and reads its row.
        sqlserver::AjustesSesion ajustes{"127.0.0.1", relevo.puerto(), "ventas", std::string(kUsuario),
                                         std::string(kClave), 10s, [&relevo] { return relevo.terminada(); }};
        auto sesion = sqlserver::iniciar_sesion(ajustes);
        if (c.cortada) {
            // Turned away at once, not left to its own limit in a queue nobody reads.
            EXPECT_FALSE(sesion.has_value());
            EXPECT_TRUE(srv.logins().empty());
            continue;
        }
        ASSERT_TRUE(sesion.has_value()) << sesion.error().texto;
        const sqlserver::OpcionesSentencia opciones{
            std::nullopt, 1, 10s, [&relevo](std::size_t bytes) { relevo.nueva_llamada(bytes); },
            [&relevo] { return relevo.terminada(); }, [&relevo] { relevo.cortar(); }};
        std::vector<sqlserver::ValorSql> leida;
        auto hecho = sqlserver::ejecutar_sentencia(**sesion, "SELECT Nombre FROM Clientes", opciones,
                                                   [&leida](std::vector<sqlserver::ValorSql>& fila) {
                                                       leida = fila;
                                                       return false;
                                                   });
        ASSERT_TRUE(hecho.has_value()) << hecho.error();
        EXPECT_EQ(leida, std::vector<sqlserver::ValorSql>{std::string("Ana")});
        ASSERT_EQ(srv.logins().size(), 1u);
        EXPECT_EQ(srv.logins().front().usuario, kUsuario);
        sesion->reset();
    }
}

// Runs `f` on a thread in a network of its own (a loopback no other test on the machine uses), so
// that an intruder that goes after every new listener reaches only this test's. False where the
// system gives none (it takes root).
bool en_red_propia(const std::function<void()>& f) {
    bool aislada = false;
    std::thread hilo([&] {
        if (::unshare(CLONE_NEWNET) != 0) return;
        const Descriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ifreq lo{};
        std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
        if (::ioctl(s.fd, SIOCGIFFLAGS, &lo) != 0) return;
        lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
        if (::ioctl(s.fd, SIOCSIFFLAGS, &lo) != 0) return;
        aislada = true;
        f();
    });
    hilo.join();
    return aislada;
}

TEST(SqlServerIntrusos, UnIntrusoQueVigilaLosPuertosNuevosNoSeLlevaNiCambiaNada) {
    // Racing to each new port; or flooding the newest with connections from many threads, so that
    // the driver's would wait behind them. Any local user can fill a loopback port's queue faster
    // than one thread empties it, on a machine busy enough: a lookup may then run out of time, and
    // says so, but no other way.
    for (const auto& modo : {std::vector<std::string>{"vigilar"}, std::vector<std::string>{"inundar", "8"}}) {
    SCOPED_TRACE(modo.front());
    const bool aislada = en_red_propia([&modo] {
        ServidorTds srv(servidor_real());
        Intruso intruso(modo);
        ASSERT_EQ(intruso.linea(), "listo");
        // Each lookup is the first of a process of its own: loading the driver leaves the relay's
        // port waiting longest for it.
        const std::string programa = std::string(QUENDRA_DIR_BINARIOS) + "/tests/sqlserver/consulta_aparte";
        std::vector<std::string> fallos;
        for (int i = 0; i < 20; ++i) {
            const bool fila = i % 2 == 0;
            OrdenPrograma orden;
            orden.programa = programa;
            orden.argumentos = {std::to_string(srv.puerto()), fila ? "fila" : "lista"};
            const auto r = ejecutar_programa(orden);
            ASSERT_TRUE(r.has_value()) << r.error();
            if (r->salida.starts_with("error: ")) {
                fallos.push_back(r->salida);
                continue;
            }
            EXPECT_EQ(r->salida, fila ? "Nombre=Ana\n" : "[{\"k\":\"1\",\"t\":\"Uno\"},{\"k\":\"2\",\"t\":\"Dos\"}]\n");
        }
        const Botin b = intruso.terminar();
        std::cout << "intruder: " << b.puertos << " new listeners, " << b.conectadas << " connections, "
                  << b.tomados << " ports taken after their lookup\n";
        // A relay's port is free again once its lookup has ended: taking it then gains nothing, as
        // long as no driver comes to it there.
        EXPECT_EQ(b.recibidos, 0u) << "the server's answer went to the intruder";
        EXPECT_EQ(b.capturados, 0u) << "the driver reached the intruder";
        if (modo.front() == "inundar") {
            std::cout << fallos.size() << " of 20 lookups ran out of time in the flood\n";
            for (const auto& f : fallos) EXPECT_EQ(f, "error: " + std::string(sqlserver::kVencidoSesion) + "\n");
        } else {
            EXPECT_TRUE(fallos.empty()) << fallos.size() << " failed, first: " << fallos.front();
        }
        EXPECT_EQ(srv.logins().size(), 20u - fallos.size());
        for (const auto& l : srv.logins()) EXPECT_EQ(l.usuario, kUsuario);
    });
    if (!aislada) GTEST_SKIP() << "no network namespace of its own (it takes root): the intruder would reach "
                                  "other programs' ports";
    }
}

// Runs `f` on a thread that sees no /proc (a file system of its own mounted there, in a mount
// namespace of its own whose mounts reach no one else): this process's descriptors cannot be
// listed. False where the system allows none (it takes root).
bool sin_proc(const std::function<void()>& f) {
    bool aislado = false;
    std::thread hilo([&] {
        if (::unshare(CLONE_NEWNS) != 0) return;
        // Private first, so that nothing mounted here is seen outside.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        if (::mount("vacio", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") != 0) return;
        aislado = true;
        f();
    });
    hilo.join();
    return aislado;
}

TEST(SqlServerIntrusos, SiNoSePuedeSaberDeQuienEsLaConexionLocalNoSeSirveYSeDiceElMotivo) {
    ServidorTds srv(servidor_real());
    std::optional<std::expected<JsonEscrito, std::string>> r;
    const bool aislado =
        sin_proc([&] { r = sqlserver::sqlserver_listar(conexion_para(en_puerto(srv.puerto())), "Nombre"); });
    if (!aislado) GTEST_SKIP() << "no mount namespace of its own (it takes root)";
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value()) << "served a connection nobody could vouch for";
    EXPECT_EQ(r->error(),
              std::string(sqlserver::kFalloSesion) + std::string(sqlserver::kConexionLocalSinComprobar));
    EXPECT_TRUE(srv.logins().empty());
}

}  // namespace
}  // namespace quendra::pruebas
