#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>

#include "plataforma/herramienta.h"
#include "plataforma/procesos.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

using namespace std::chrono_literals;

std::expected<std::string, std::string> sh(const std::string& guion, std::chrono::milliseconds limite = 20s,
                                           std::size_t tope = kTopeSalidaHerramienta) {
    return ejecutar_herramienta("sh", {"-c", guion}, limite, tope);
}

TEST(EjecutarHerramienta, ResultadosSegunSalida) {
    struct Caso {
        const char* nombre;
        std::string guion;
        bool exito;
        std::string texto;
        std::size_t tope = kTopeSalidaHerramienta;
    };
    const Caso casos[] = {
        {"salida sin recortar", "printf '  hola\\n'; echo ruido >&2", true, "  hola\n"},
        {"utf8 invalido reparado", "printf 'a\\377b'", true, "a\uFFFDb"},
        {"error de stderr recortado", "printf '\\n  fallo: uno\\nDos  \\n' >&2; exit 3", false, "fallo: uno\nDos"},
        {"solo blancos en stderr", "echo '   ' >&2; exit 2", false, "sh termino con error"},
        {"sin stderr", "echo salida; exit 1", false, "sh termino con error"},
        // Past the cap the text would be cut: an error, never a shorter success.
        {"salida justo en el tope", "printf 1234567890", true, "1234567890", 10},
        {"salida pasada del tope", "printf 12345678901", false, "sh dio mas de 10 bytes de salida", 10},
        {"stderr pasado del tope no cuenta", "printf ok; printf 12345678901 >&2", true, "ok", 10},
        {"codigo de error antes que el tope", "printf 12345678901; echo roto >&2; exit 4", false, "roto", 10},
    };
    for (const auto& c : casos) {
        const auto r = sh(c.guion, 20s, c.tope);
        ASSERT_EQ(r.has_value(), c.exito) << c.nombre;
        EXPECT_EQ(c.exito ? *r : r.error(), c.texto) << c.nombre;
    }
}

TEST(EjecutarHerramienta, ArgumentosLleganEnteros) {
    // No shell in between: blanks, quotes and metacharacters arrive as one argument each.
    const auto r = ejecutar_herramienta("printf", {"[%s]", "a b", "\"c\"", "$(x);|*", ""});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, "[a b][\"c\"][$(x);|*][]");
}

TEST(EjecutarHerramienta, ProgramaInexistente) {
    const auto r = ejecutar_herramienta("quendra-no-existe-xyz", {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "no se pudo ejecutar quendra-no-existe-xyz: No such file or directory");
}

TEST(EjecutarHerramienta, EnSuCarpetaConLosDescriptoresDados) {
    // A tool runs in the folder given, and of our descriptors it gets only the ones given, under their
    // own numbers; ours stay close-on-exec for whatever else starts meanwhile.
    pruebas::EntornoAislado entorno;
    const auto carpeta = std::filesystem::canonical(entorno.raiz()) / "llamada";
    std::filesystem::create_directories(carpeta);
    std::ofstream(entorno.raiz() / "dado") << "dado";
    std::ofstream(entorno.raiz() / "ajeno") << "ajeno";
    const int dado = ::open((entorno.raiz() / "dado").c_str(), O_RDONLY | O_CLOEXEC);
    const int ajeno = ::open((entorno.raiz() / "ajeno").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(dado, 0);
    ASSERT_GE(ajeno, 0);
    const auto r = ejecutar_herramienta("sh", {"-c", "pwd -P; cat \"$0\"; cat \"$1\" 2>/dev/null || echo cerrado",
                                               ruta_descriptor_heredado(dado), ruta_descriptor_heredado(ajeno)},
                                        20s, kTopeSalidaHerramienta, {}, LugarHerramienta{carpeta, {dado}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, carpeta.string() + "\ndadocerrado\n");
    EXPECT_EQ(::fcntl(dado, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(dado);
    ::close(ajeno);
}

TEST(EjecutarPrograma, MegabyteEnAmbosTubosSinBloqueo) {
    // stderr is filled first: reading only stdout until its end would deadlock here.
    OrdenPrograma o;
    o.programa = "sh";
    o.argumentos = {"-c", "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' s"};
    o.limite = 60s;
    const auto r = ejecutar_programa(o);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->codigo, 0);
    EXPECT_FALSE(r->tiempo_agotado);
    EXPECT_EQ(r->salida, std::string(1048576, 's'));
    EXPECT_EQ(r->errores, std::string(1048576, 'e'));
}

TEST(EjecutarPrograma, TopeDeSalidaSigueLeyendo) {
    OrdenPrograma o;
    o.programa = "sh";
    o.argumentos = {"-c", "head -c 300000 /dev/zero; echo fin >&2"};
    o.tope_salida = 1000;
    const auto r = ejecutar_programa(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->codigo, 0);
    EXPECT_EQ(r->salida.size(), 1000u);
    EXPECT_TRUE(r->salida_recortada);
    EXPECT_FALSE(r->errores_recortados);
    EXPECT_EQ(r->errores, "fin\n");
}

bool proceso_vivo(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string campo;
    if (!(stat >> campo >> campo >> campo)) return false;  // pid, name, state
    return campo != "Z";
}

TEST(EjecutarPrograma, LimiteDeTiempoTerminaElGrupo) {
    // The child starts a grandchild and says its pid; the limit must end both.
    OrdenPrograma o;
    o.programa = "sh";
    o.argumentos = {"-c", "sleep 60 & echo $!; wait"};
    o.limite = 500ms;
    const auto r = ejecutar_programa(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->tiempo_agotado);
    const pid_t nieto = std::stoi(r->salida);
    bool vivo = true;
    for (int i = 0; i < 100 && (vivo = proceso_vivo(nieto)); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(vivo);

    const auto h = ejecutar_herramienta("sleep", {"60"}, 300ms);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error(), "sleep no termino en 0 s");
}

TEST(EjecutarPrograma, PararTerminaElGrupoSinEsperarAlLimite) {
    pruebas::EntornoAislado entorno;
    // Asked to stop before it starts: nothing runs.
    std::stop_source antes;
    antes.request_stop();
    OrdenPrograma o;
    o.programa = "sh";
    o.argumentos = {"-c", "touch '" + (entorno.raiz() / "corrio").string() + "'"};
    o.parada = antes.get_token();
    auto r = ejecutar_programa(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->cancelado);
    EXPECT_FALSE(std::filesystem::exists(entorno.raiz() / "corrio"));

    // Asked while it runs: the program says (through a fifo) that its grandchild is up, the stop
    // comes then, and both end long before their time limit.
    const auto fifo = entorno.raiz() / "listo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::stop_source fuente;
    o.argumentos = {"-c", "sleep 600 & echo $! > '" + fifo.string() + "'; wait"};
    o.limite = 60s;
    o.parada = fuente.get_token();
    pid_t nieto = 0;
    std::thread pedir([&] {
        std::ifstream f(fifo);
        f >> nieto;
        fuente.request_stop();
    });
    r = ejecutar_programa(o);
    // Should the program never have written, the reader is let go here.
    if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    pedir.join();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->cancelado);
    EXPECT_FALSE(r->tiempo_agotado);
    ASSERT_GT(nieto, 0);
    bool vivo = true;
    for (int i = 0; i < 100 && (vivo = proceso_vivo(nieto)); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(vivo);
}

TEST(EjecutarPrograma, RutaRelativaDesdeNuestraCarpetaAunqueCambieLaDelPrograma) {
    // The child changes folder before it starts the program: "dir/prog" must still name ours.
    pruebas::EntornoAislado entorno;
    const auto guion = entorno.raiz() / "bin" / "prog";
    pruebas::escribir_fichero(guion, "#!/bin/sh\npwd\n");
    std::filesystem::permissions(guion, std::filesystem::perms::owner_all);
    const auto otra = entorno.raiz() / "otra";
    std::filesystem::create_directories(otra);
    OrdenPrograma o;
    o.programa = std::filesystem::relative(guion).string();
    ASSERT_NE(o.programa.front(), '/');
    ASSERT_NE(o.programa.find('/'), std::string::npos);
    o.directorio = otra;
    const auto r = ejecutar_programa(o);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->codigo, 0);
    EXPECT_EQ(r->salida, std::filesystem::canonical(otra).string() + "\n");
}

TEST(EjecutarPrograma, SinLimiteEsperaAlProgramaYUnaParadaLoTermina) {
    // No limit: the program waits until the test lets it go (through a fifo), however long that is.
    pruebas::EntornoAislado entorno;
    const auto fifo = entorno.raiz() / "seguir";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    OrdenPrograma o;
    o.programa = "sh";
    o.argumentos = {"-c", "read linea < '" + fifo.string() + "'; printf '%s' \"$linea\""};
    o.limite = std::nullopt;
    std::thread soltar([&] {
        std::ofstream f(fifo);
        f << "sigue\n";
    });
    auto r = ejecutar_programa(o);
    soltar.join();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->codigo, 0);
    EXPECT_FALSE(r->tiempo_agotado);
    EXPECT_EQ(r->salida, "sigue");

    // Without a limit a stop request is still the way out.
    std::stop_source fuente;
    o.argumentos = {"-c", "read linea < '" + fifo.string() + "'; sleep 600"};
    o.parada = fuente.get_token();
    std::thread parar([&] {
        std::ofstream f(fifo);
        f << "ya\n";
        f.close();
        fuente.request_stop();
    });
    r = ejecutar_programa(o);
    parar.join();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->cancelado);
    EXPECT_FALSE(r->tiempo_agotado);
}

TEST(EjecutarPrograma, CodigosYEntornoYEntrada) {
    OrdenPrograma o;
    o.programa = "sh";
    // Standard input is the null device: `cat` ends at once instead of waiting for a terminal.
    // A removed variable is gone for the program, not set empty; ours keeps it.
    ::setenv("QEB_PRUEBA_QUITADA", "sigue", 1);
    o.argumentos = {"-c", "cat; printf '%s|%s' \"$QEB_PRUEBA\" \"${QEB_PRUEBA_QUITADA-ausente}\"; exit 7"};
    o.entorno_extra = {{"QEB_PRUEBA", "valor con blancos"}};
    o.entorno_quitado = {"QEB_PRUEBA_QUITADA"};
    const auto r = ejecutar_programa(o);
    ::unsetenv("QEB_PRUEBA_QUITADA");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->codigo, 7);
    EXPECT_EQ(r->salida, "valor con blancos|ausente");
}

// The peak resident memory comes from the program's own resource usage: a program that fills a
// 64 MiB buffer reports at least that, a small one far less.
TEST(EjecutarPrograma, MemoriaMaximaDelPrograma) {
    OrdenPrograma grande;
    grande.programa = "dd";
    grande.argumentos = {"if=/dev/zero", "of=/dev/null", "bs=64M", "count=1", "status=none"};
    const auto g = ejecutar_programa(grande);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->codigo, 0);
    EXPECT_GE(g->memoria_maxima, std::uint64_t{64} << 20);
    OrdenPrograma pequeno;
    pequeno.programa = "true";
    const auto p = ejecutar_programa(pequeno);
    ASSERT_TRUE(p.has_value());
    EXPECT_GT(p->memoria_maxima, 0u);
    // Until it runs the program the child is in our memory, whose peak the system counts as its own.
    rusage nuestro{};
    ::getrusage(RUSAGE_SELF, &nuestro);
    EXPECT_LT(p->memoria_maxima, static_cast<std::uint64_t>(nuestro.ru_maxrss) * 1024 + (std::uint64_t{32} << 20));
}

// The memory limit is the program's from its first instruction and holds for what it starts: a
// program started by the one we run reads it as its own, and an allocation past it fails where the
// same program without the limit succeeds.
TEST(EjecutarPrograma, LimiteDeMemoriaDesdeElPrincipioYParaLoQueArranca) {
    constexpr std::uint64_t kLimite = std::uint64_t{48} << 20;
    OrdenPrograma limites;
    limites.programa = "sh";
    limites.argumentos = {"-c", "grep 'Max data size' /proc/self/limits; ulimit -d"};
    limites.limite_memoria = kLimite;
    const auto l = ejecutar_programa(limites);
    ASSERT_TRUE(l.has_value()) << l.error();
    EXPECT_EQ(l->codigo, 0) << l->errores;
    std::istringstream lineas(l->salida);
    std::string nombre, blando, duro, kib;
    lineas >> nombre >> nombre >> nombre >> blando >> duro >> kib >> kib;
    EXPECT_EQ(blando, std::to_string(kLimite)) << l->salida;
    EXPECT_EQ(duro, std::to_string(kLimite)) << l->salida;
    EXPECT_EQ(kib, std::to_string(kLimite >> 10)) << l->salida;

    for (const bool con_limite : {true, false}) {
        OrdenPrograma grande;
        grande.programa = "sh";
        grande.argumentos = {"-c", "exec dd if=/dev/zero of=/dev/null bs=64M count=1 status=none"};
        if (con_limite) grande.limite_memoria = kLimite;
        const auto g = ejecutar_programa(grande);
        ASSERT_TRUE(g.has_value()) << g.error();
        if (con_limite) {
            EXPECT_NE(g->codigo, 0);
            EXPECT_NE(g->errores.find("memory"), std::string::npos) << g->errores;
        } else {
            EXPECT_EQ(g->codigo, 0) << g->errores;
        }
    }

    // Without a limit the program gets ours.
    OrdenPrograma sin;
    sin.programa = "sh";
    sin.argumentos = {"-c", "ulimit -d"};
    const auto s = ejecutar_programa(sin);
    ASSERT_TRUE(s.has_value());
    rlimit nuestro{};
    ::getrlimit(RLIMIT_DATA, &nuestro);
    EXPECT_EQ(s->salida, nuestro.rlim_cur == RLIM_INFINITY ? "unlimited\n"
                                                          : std::to_string(nuestro.rlim_cur >> 10) + "\n");
}

}  // namespace
}  // namespace quendra

namespace quendra {
namespace {

// The program starts clean whatever our threads have set: every signal at its default and none
// blocked, and of our descriptors only the three standard streams. A file that is there but may not
// be run is the system's refusal, as a missing one is. Each program started reads its own state (a
// shell's children could catch the shell itself mid-start, with its signals blocked); ls lists the
// folder it reads as 3.
TEST(EjecutarPrograma, ArrancaLimpioYUnProgramaNoEjecutableEsUnError) {
    sigset_t bloqueadas, antes;
    sigemptyset(&bloqueadas);
    sigaddset(&bloqueadas, SIGTERM);
    sigaddset(&bloqueadas, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &bloqueadas, &antes), 0);
    struct sigaction ignorar {}, pipe_antes {}, int_antes {};
    ignorar.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignorar, &pipe_antes);
    ::sigaction(SIGINT, &ignorar, &int_antes);
    // As a library of ours may leave one, or the program that started us.
    const int heredable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(heredable, 3);
    OrdenPrograma senales;
    senales.programa = "grep";
    senales.argumentos = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"};
    const auto r = ejecutar_programa(senales);
    OrdenPrograma descriptores;
    descriptores.programa = "ls";
    descriptores.argumentos = {"/proc/self/fd"};
    const auto d = ejecutar_programa(descriptores);
    ::close(heredable);
    ::sigaction(SIGPIPE, &pipe_antes, nullptr);
    ::sigaction(SIGINT, &int_antes, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &antes, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->salida, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n") << r->errores;
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->salida, "0\n1\n2\n3\n") << d->errores;

    pruebas::EntornoAislado entorno;
    const auto guion = entorno.raiz() / "sin_permiso";
    std::ofstream(guion) << "#!/bin/sh\necho no\n";
    const auto n = ejecutar_herramienta(guion.string(), {});
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error(), "no se pudo ejecutar " + guion.string() + ": Permission denied");
}

// Started from a process whose standard streams are closed (a desktop session may start us so), the
// program still gets its own three: its output is ours to read, not lost nor sent elsewhere.
void leer_con_las_corrientes_cerradas() {
    ::close(0);
    ::close(1);
    ::close(2);
    OrdenPrograma orden;
    orden.programa = "sh";
    orden.argumentos = {"-c", "echo salida; echo errores >&2; read x || echo fin"};
    const auto r = ejecutar_programa(orden);
    const bool bien = r && r->codigo == 0 && r->salida == "salida\nfin\n" && r->errores == "errores\n";
    ::_exit(bien ? 0 : 1);
}

// With SIGCHLD ignored the system reaps the program unseen: its status is lost, and a run whose
// status is lost is no success.
void fallar_con_sigchld_ignorada() {
    std::signal(SIGCHLD, SIG_IGN);
    OrdenPrograma orden;
    orden.programa = "sh";
    orden.argumentos = {"-c", "exit 3"};
    const auto r = ejecutar_programa(orden);
    ::_exit(r && r->codigo != 0 ? 0 : 1);
}

TEST(EjecutarPrograma, ConNuestrasTresCorrientesCerradasOSinEstadoDelHijo) {
    EXPECT_EXIT(leer_con_las_corrientes_cerradas(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(fallar_con_sigchld_ignorada(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quendra
