// Single instance with real processes: the second launch hands its command line over and ends with
// 0; a link opened through the desktop (xdg-open and the registered desktop file) reaches the first
// instance's link handler; the socket is owner-only and a dead instance's socket is replaced; a live
// instance that does not answer makes a later launch fail instead of running beside it; launches
// while the instance closes, or killed half-way through a hand-over, are never lost; through
// the launcher, first and later launches get the argument list a direct start gets; a link's token
// does not stay in the public command line of the stand-in or of the program itself, nor in the
// environment of the program or of anything it starts.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/instancia/enlaces.h"
#include "app/instancia/instancia_unica.h"
#include "app/instancia/tramas.h"
#include "lanzador/entrega.h"
#include "plataforma/procesos.h"
#include "soporte/entorno.h"
#include "soporte/pantalla.h"
#include "soporte/programa.h"
#include "util/descriptor.h"

extern char** environ;

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

// Polls until `condicion` holds; the limit only keeps a broken test from hanging.
bool esperar_que(const std::function<bool()>& condicion) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < fin) {
        if (condicion()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condicion();
}

// A listener on a socket path that is not a real instance, in a child process: one that answers
// "en-cola" to whatever comes, over and over, and never anything else; or one listening as another
// user (the test runs as root). terminar() stops it and answers what it read.
class Oyente {
public:
    enum class Forma { en_cola_sin_fin, de_otro_usuario };
    Oyente(const fs::path& ruta, Forma forma) {
        int tubo[2];
        if (pipe2(tubo, O_CLOEXEC) != 0) return;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un direccion{};
        direccion.sun_family = AF_UNIX;
        std::strncpy(direccion.sun_path, ruta.c_str(), sizeof direccion.sun_path - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion), 0) << std::strerror(errno);
        const std::string en_cola = trama(kTipoEnCola);
        pid_ = fork();
        if (pid_ == 0) {
            // Only calls fit for a forked child of a threaded process from here on.
            ::close(tubo[0]);
            if (forma == Forma::de_otro_usuario && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) {
                _exit(2);
            }
            if (listen(fd, 8) != 0) _exit(3);
            const int c = accept(fd, nullptr, nullptr);
            char b[4096];
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 200) > 0) {
                const ssize_t n = read(c, b, sizeof b);
                if (n > 0) (void)!write(tubo[1], b, static_cast<std::size_t>(n));
            }
            if (forma == Forma::en_cola_sin_fin) {
                while (send(c, en_cola.data(), en_cola.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(en_cola.size())) {
                    usleep(50 * 1000);
                }
            }
            _exit(0);
        }
        ::close(fd);
        ::close(tubo[1]);
        lectura_ = tubo[0];
    }
    ~Oyente() { terminar(); }
    Oyente(const Oyente&) = delete;
    Oyente& operator=(const Oyente&) = delete;
    std::string terminar() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        std::string leido;
        if (lectura_ >= 0) {
            char b[4096];
            for (ssize_t n; (n = read(lectura_, b, sizeof b)) > 0;) leido.append(b, static_cast<std::size_t>(n));
            ::close(lectura_);
            lectura_ = -1;
        }
        return leido;
    }

private:
    pid_t pid_ = -1;
    int lectura_ = -1;
};

class InstanciaUnicaProcesos : public ConEntornoAislado {
protected:
    void SetUp() override {
        salida_ = entorno.temporal() / "recibido.jsonl";
        entorno.poner("QUENDRA_PRUEBA_SALIDA", salida_.string());
        auto r = ruta_instancia();
        ASSERT_TRUE(r) << r.error();
        socket_ = *r;
    }
    void TearDown() override {
        if (primera_ > 0) {
            kill(primera_, SIGKILL);
            waitpid(primera_, nullptr, 0);
        }
    }

    // The first instance, left running; answers once it listens.
    void lanzar_primera(std::vector<std::string> argumentos = {}, const std::string& programa = QUENDRA_INSTANCIA_PRUEBA) {
        argumentos.insert(argumentos.begin(), programa);
        std::vector<char*> args;
        for (auto& a : argumentos) args.push_back(a.data());
        args.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&primera_, programa.c_str(), nullptr, nullptr, args.data(), environ), 0);
        ASSERT_TRUE(esperar_que([&] { return escucha(socket_); }));
    }

    // The launcher with the stand-in beside it under the application's name, as they ship; answers
    // the launcher's path.
    std::string instalar_con_lanzador() {
        const fs::path carpeta = entorno.raiz() / "programa";
        fs::create_directories(carpeta);
        fs::copy_file(QUENDRA_EJECUTABLE, carpeta / kNombreLanzador);
        fs::copy_file(QUENDRA_INSTANCIA_PRUEBA, carpeta / kNombreAplicacion);
        return (carpeta / kNombreLanzador).string();
    }

    // Someone listens on the socket (a dead instance's file refuses the connection). The kernel
    // takes the connection even from an instance that never answers.
    // A path too long for a socket address is reached through its folder's descriptor.
    static bool escucha(const fs::path& ruta) {
        const int carpeta = open(ruta.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const std::string corta = "/proc/self/fd/" + std::to_string(carpeta) + "/" + ruta.filename().string();
        sockaddr_un direccion{};
        direccion.sun_family = AF_UNIX;
        std::strncpy(direccion.sun_path, (ruta.native().size() < sizeof direccion.sun_path ? ruta.native() : corta).c_str(),
                     sizeof direccion.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool r = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) == 0;
        if (fd >= 0) close(fd);
        if (carpeta >= 0) close(carpeta);
        return r;
    }

    ResultadoPrograma lanzar(std::vector<std::string> argumentos, const std::string& programa = QUENDRA_INSTANCIA_PRUEBA,
                             std::vector<std::pair<std::string, std::string>> entorno_extra = {}) {
        OrdenPrograma o;
        o.programa = programa;
        o.argumentos = std::move(argumentos);
        o.entorno_extra = std::move(entorno_extra);
        o.limite = std::chrono::seconds(60);
        auto r = ejecutar_programa(o);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? *r : ResultadoPrograma{};
    }

    std::vector<nlohmann::json> recibidos() const {
        std::vector<nlohmann::json> r;
        std::ifstream f(salida_);
        for (std::string l; std::getline(f, l);) r.push_back(nlohmann::json::parse(l));
        return r;
    }

    fs::path salida_;
    fs::path socket_;
    pid_t primera_ = -1;
};

// What every local user reads as a process's command line.
std::string linea_de_orden(pid_t pid) { return leer_fichero("/proc/" + std::to_string(pid) + "/cmdline"); }

// What the process's own user reads as its environment.
std::string entorno_de(pid_t pid) { return leer_fichero("/proc/" + std::to_string(pid) + "/environ"); }

// The process and every process it started, and they in turn.
std::vector<pid_t> con_descendientes(pid_t raiz) {
    std::vector<pid_t> r{raiz};
    std::vector<std::pair<pid_t, pid_t>> padres;  // (process, its parent)
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string nombre = e.path().filename().string();
        if (nombre.empty() || nombre.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so read after the last ")".
        const std::string stat = leer_fichero(e.path() / "stat");
        const auto cierre = stat.rfind(')');
        if (cierre == std::string::npos) continue;
        std::istringstream resto(stat.substr(cierre + 1));
        std::string estado;
        pid_t padre = 0;
        resto >> estado >> padre;
        padres.emplace_back(static_cast<pid_t>(std::stoi(nombre)), padre);
    }
    for (std::size_t i = 0; i < r.size(); ++i) {
        for (const auto& [hijo, padre] : padres) {
            if (padre == r[i]) r.push_back(hijo);
        }
    }
    return r;
}

bool sigue_vivo(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

TEST_F(InstanciaUnicaProcesos, LaSegundaEntregaSusArgumentosYTerminaConCero) {
    lanzar_primera();
    struct stat st{};
    ASSERT_EQ(stat(socket_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "the socket must be the owner's only";
    ASSERT_EQ(stat(socket_.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    const auto r = lanzar({"quendra://abrir?clave=D7&servidor=https%3A%2F%2Fs.example%2F&token=SECRETO", "--otro"});
    EXPECT_EQ(r.codigo, 0) << r.errores;
    ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 1; }));
    const auto linea = recibidos()[0];
    EXPECT_EQ(linea["argumentos"][1], "quendra://abrir?clave=D7&servidor=https%3A%2F%2Fs.example%2F&token=SECRETO");
    EXPECT_EQ(linea["argumentos"][2], "--otro");
    EXPECT_EQ(linea["abrir"], nlohmann::json::parse(
                                  R"([{"clave":"D7","servidor":"https://s.example/","token":"SECRETO"}])"));

    // A launch without a link is handed over too (the first instance then brings a window forward).
    EXPECT_EQ(lanzar({}).codigo, 0);
    ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 2; }));
    EXPECT_EQ(recibidos()[1]["abrir"], nlohmann::json::array());

    EXPECT_EQ(lanzar({"--terminar"}).codigo, 0);
    int estado = -1;
    ASSERT_EQ(waitpid(primera_, &estado, 0), primera_);
    primera_ = -1;
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
    EXPECT_FALSE(fs::exists(socket_)) << "an instance that ends cleanly removes its socket";
}

TEST_F(InstanciaUnicaProcesos, ElEnlaceAbiertoPorElEscritorioLlegaALaPrimera) {
    // xdg-open hands links to desktop handlers only within a graphical session.
    PantallaPrivada pantalla(PantallaPrivada::Opciones{false, false});
    ASSERT_TRUE(pantalla.lista()) << pantalla.error();
    auto registro = registro_esquema_usuario(QUENDRA_INSTANCIA_PRUEBA);
    ASSERT_EQ(registro.carpeta_datos, entorno.datos());
    ASSERT_TRUE(registrar_esquema(registro));
    const auto escritorio = registro.carpeta_datos / "applications" / std::string(kFicheroEscritorioEnlaces);
    ASSERT_TRUE(fs::exists(escritorio));

    // The desktop now names our file as the scheme's handler.
    const auto consulta = lanzar({"query", "default", "x-scheme-handler/quendra"}, "xdg-mime");
    EXPECT_EQ(consulta.salida, std::string(kFicheroEscritorioEnlaces) + "\n");

    lanzar_primera();
    const auto r = lanzar({"quendra://abrir?clave=9&servidor=s&token=T&titulo=Informe+anual"}, "xdg-open");
    EXPECT_EQ(r.codigo, 0) << r.errores;
    ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 1; }));
    EXPECT_EQ(recibidos()[0]["abrir"],
              nlohmann::json::parse(R"([{"clave":"9","servidor":"s","titulo":"Informe anual","token":"T"}])"));
}

TEST_F(InstanciaUnicaProcesos, ElSocketDeUnaInstanciaMuertaSeSustituye) {
    lanzar_primera();
    kill(primera_, SIGKILL);
    waitpid(primera_, nullptr, 0);
    primera_ = -1;
    ASSERT_TRUE(fs::is_socket(socket_)) << "a killed instance leaves its socket behind";
    ASSERT_FALSE(escucha(socket_));

    // The next launch finds nobody on it and puts its own in its place; a later one reaches it.
    lanzar_primera();
    EXPECT_EQ(lanzar({"quendra://abrir?clave=1"}).codigo, 0);
    ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 1; }));
    EXPECT_EQ(recibidos()[0]["abrir"], nlohmann::json::parse(R"([{"clave":"1"}])"));
}

TEST_F(InstanciaUnicaProcesos, UnaInstanciaVivaQueNoContestaHaceFallarAlSegundoSinOcuparSuSitio) {
    // Alive (its lock held) but: listening with nobody reading (the kernel takes the connection);
    // without its socket (removed while it runs); or with its main thread stuck, so that its channel
    // says it has the request and it is never handled. Each time the later launch must end with a
    // failure, and neither listen in its place nor remove what is there.
    // Or held from another machine sharing the folder over the network, whose socket cannot be
    // reached from here: the launch says where the instance runs. Or a channel that says it has the
    // request over and over and never answers: the launch still ends within its bound. Or (as root,
    // which can run a listener as another user) the socket's name leading to another user's socket:
    // the launch tells it nothing.
    enum class Modo { sin_leer, sin_socket, hilo_parado, otra_maquina, en_cola_sin_fin, de_otro_usuario };
    for (const Modo modo : {Modo::sin_leer, Modo::sin_socket, Modo::hilo_parado, Modo::otra_maquina,
                            Modo::en_cola_sin_fin, Modo::de_otro_usuario}) {
        SCOPED_TRACE(static_cast<int>(modo));
        if (modo == Modo::de_otro_usuario && geteuid() != 0) continue;
        int cerrojo = -1;
        int oyente = -1;
        std::optional<Oyente> falso;
        if (modo == Modo::hilo_parado) {
            lanzar_primera({"--sorda"});
        } else {
            fs::path viva = socket_;
            viva.replace_extension(".viva");
            cerrojo = open(viva.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(flock(cerrojo, LOCK_EX | LOCK_NB), 0);
            if (modo == Modo::otra_maquina) {
                const std::string titular = "4321 otra-maquina.example\n";
                ASSERT_EQ(write(cerrojo, titular.data(), titular.size()), static_cast<ssize_t>(titular.size()));
                escribir_fichero(socket_, "un socket de alli, que aqui no es nada");
            }
            if (modo == Modo::sin_leer) {
                oyente = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un direccion{};
                direccion.sun_family = AF_UNIX;
                std::strncpy(direccion.sun_path, socket_.c_str(), sizeof direccion.sun_path - 1);
                ASSERT_EQ(bind(oyente, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion), 0);
                ASSERT_EQ(listen(oyente, 8), 0);
            }
            if (modo == Modo::en_cola_sin_fin) falso.emplace(socket_, Oyente::Forma::en_cola_sin_fin);
            if (modo == Modo::de_otro_usuario) {
                const fs::path ajeno = entorno.raiz() / "ajeno.sock";
                falso.emplace(ajeno, Oyente::Forma::de_otro_usuario);
                fs::create_symlink(ajeno, socket_);
            }
        }
        struct stat antes{};
        const bool habia = stat(socket_.c_str(), &antes) == 0;

        const auto r = lanzar({"quendra://abrir?clave=D7&token=SECRETO"}, QUENDRA_INSTANCIA_PRUEBA,
                              {{"QUENDRA_PRUEBA_ESPERA_MS", "300"}, {"QUENDRA_PRUEBA_ESPERA_CIERRE_MS", "300"}});
        EXPECT_NE(r.codigo, 0);
        EXPECT_FALSE(r.tiempo_agotado);
        EXPECT_NE(r.errores.find("ya hay una instancia en marcha"), std::string::npos) << r.errores;
        if (modo == Modo::otra_maquina) {
            EXPECT_NE(r.errores.find("el proceso 4321 de otra-maquina.example"), std::string::npos) << r.errores;
        }
        struct stat despues{};
        EXPECT_EQ(stat(socket_.c_str(), &despues) == 0, habia) << "the later launch took the socket's place";
        if (habia) {
            EXPECT_EQ(despues.st_ino, antes.st_ino);
        }
        EXPECT_TRUE(recibidos().empty());
        if (falso) {
            const std::string oido = falso->terminar();
            if (modo == Modo::de_otro_usuario) {
                EXPECT_EQ(oido, "") << "the command line went to another user";
            }
        }

        if (primera_ > 0) {
            EXPECT_TRUE(sigue_vivo(primera_));
            kill(primera_, SIGKILL);
            waitpid(primera_, nullptr, 0);
            primera_ = -1;
        }
        if (oyente >= 0) close(oyente);
        if (cerrojo >= 0) close(cerrojo);
        fs::remove(socket_);
    }
}

// A launch that gives up and reports a failure never has its link opened, even once the instance
// gets to it: its main thread was busy past the launch's wait, or the whole instance stood still
// (stopped) past it. A later launch, handled after the first one's request, is handled as usual.
TEST_F(InstanciaUnicaProcesos, UnArranqueQueFallaNuncaAbreSuEnlace) {
    enum class Modo { hilo_ocupado, parada };
    for (const Modo modo : {Modo::hilo_ocupado, Modo::parada}) {
        SCOPED_TRACE(static_cast<int>(modo));
        fs::remove(salida_);
        lanzar_primera();
        std::optional<std::jthread> ocupando;
        if (modo == Modo::hilo_ocupado) {
            ocupando.emplace([this] { EXPECT_EQ(lanzar({"--ocupar=2500"}).codigo, 0); });
            ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 1; }));
        } else {
            kill(primera_, SIGSTOP);
        }
        const auto fallido = lanzar({"quendra://abrir?clave=FALLIDO&token=T"}, QUENDRA_INSTANCIA_PRUEBA,
                                    {{"QUENDRA_PRUEBA_ESPERA_MS", "300"}, {"QUENDRA_PRUEBA_ESPERA_CIERRE_MS", "300"}});
        EXPECT_EQ(fallido.codigo, 1) << fallido.errores;
        if (modo == Modo::parada) kill(primera_, SIGCONT);
        ocupando.reset();

        const auto bueno = lanzar({"quendra://abrir?clave=BUENO&token=T"});
        EXPECT_EQ(bueno.codigo, 0) << bueno.errores;
        ASSERT_TRUE(esperar_que([&] {
            const auto r = recibidos();
            return std::any_of(r.begin(), r.end(), [](const nlohmann::json& l) { return l.dump().find("BUENO") != std::string::npos; });
        }));
        for (const auto& l : recibidos()) EXPECT_EQ(l.dump().find("FALLIDO"), std::string::npos) << l.dump();

        kill(primera_, SIGKILL);
        waitpid(primera_, nullptr, 0);
        primera_ = -1;
    }
}

// One place for every launch of one configuration, whatever the launch's environment: a launch with
// the desktop session's runtime folder and one without it (cron, su, ssh) meet, also with a home
// folder so deep that the socket's path does not fit a socket address.
TEST_F(InstanciaUnicaProcesos, ConYSinCarpetaDeSesionYConRutaLargaHayUnaSola) {
    for (const bool larga : {false, true}) {
        SCOPED_TRACE(larga);
        if (larga) {
            const fs::path hondo = entorno.raiz() / std::string(90, 'h') / std::string(90, 'o') / ".config";
            fs::create_directories(hondo);
            entorno.poner("XDG_CONFIG_HOME", hondo.string());
            const auto r = ruta_instancia();
            ASSERT_TRUE(r) << r.error();
            socket_ = *r;
            ASSERT_GT(socket_.native().size(), 108u);
        }
        entorno.poner("XDG_RUNTIME_DIR", entorno.ejecucion().string());
        lanzar_primera();
        entorno.poner("XDG_RUNTIME_DIR", std::nullopt);
        const std::string enlace = std::string("quendra://abrir?clave=") + (larga ? "larga" : "corta");
        const auto r = lanzar({enlace});
        EXPECT_EQ(r.codigo, 0) << r.errores;
        ASSERT_TRUE(esperar_que([&] { return !recibidos().empty() && recibidos().back()["abrir"][0]["clave"] ==
                                                                           (larga ? "larga" : "corta"); }));
        EXPECT_EQ(recibidos().back()["pid"], primera_);
        EXPECT_FALSE(fs::exists(entorno.ejecucion() / "com.quendra.desktop"));
        EXPECT_EQ(lanzar({"--terminar"}).codigo, 0);
        waitpid(primera_, nullptr, 0);
        primera_ = -1;
    }
}

// The instance's folder may hold what this program did not put there: a link, a folder, a FIFO or a
// file under a lock's or the socket's name, or under the folder's own name; as root also another
// user's lock file or folder (left while the folder was open to others, or by the program once run
// as that user on this configuration). None is followed or used, none keeps launches apart: the
// first launch becomes the instance and a later one reaches it; nothing appears where a link pointed.
TEST_F(InstanciaUnicaProcesos, LoQueOtroDejaEnLaCarpetaDeLaInstanciaNoSeSigueNiSeUsa) {
    const fs::path carpeta = socket_.parent_path();
    const fs::path fuera = entorno.raiz() / "fuera";
    const auto en = [&](const char* nombre) { return carpeta / nombre; };
    const auto de_otro = [](const fs::path& p) { ASSERT_EQ(lchown(p.c_str(), 65534, 65534), 0) << std::strerror(errno); };
    // Locks the other user holds on what it left (opened while it could reach them).
    std::vector<int> retenidos;
    const struct Caso {
        const char* nombre;
        bool solo_root;
        std::function<void()> plantar;
    } casos[] = {
        {"enlace en el cerrojo", false, [&] { fs::create_symlink(fuera / "viva", en("instancia.viva")); }},
        {"carpeta en el cerrojo", false, [&] { escribir_fichero(en("instancia.viva") / "dentro", "x"); }},
        {"fifo en el cerrojo", false, [&] { ASSERT_EQ(mkfifo(en("instancia.viva").c_str(), 0600), 0); }},
        {"enlace en el turno", false, [&] { fs::create_symlink(fuera / "turno", en("instancia.sock.lock")); }},
        {"carpeta en el socket", false, [&] { escribir_fichero(en("instancia.sock") / "dentro", "x"); }},
        {"fichero en el socket", false, [&] { escribir_fichero(en("instancia.sock"), "x"); }},
        {"enlace en el socket", false, [&] { fs::create_symlink(fuera / "sock", en("instancia.sock")); }},
        {"enlace en la carpeta", false, [&] { fs::create_symlink(fuera, carpeta); }},
        {"fichero en la carpeta", false, [&] { escribir_fichero(carpeta, "x"); }},
        {"cerrojo de otro usuario", true, [&] {
             escribir_fichero(en("instancia.viva"), "");
             fs::permissions(en("instancia.viva"), fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                                       ~fs::perms::others_exec);
             de_otro(en("instancia.viva"));
             retenidos.push_back(open(en("instancia.viva").c_str(), O_RDWR | O_CLOEXEC));
             ASSERT_EQ(flock(retenidos.back(), LOCK_EX | LOCK_NB), 0);
         }},
        {"carpeta de otro usuario", true, [&] {
             escribir_fichero(en("instancia.viva"), "");
             de_otro(en("instancia.viva"));
             fs::permissions(carpeta, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
             de_otro(carpeta);
         }},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        if (caso.solo_root && geteuid() != 0) continue;
        fs::remove_all(carpeta);
        fs::remove_all(fuera);
        fs::create_directories(fuera);
        if (!std::string(caso.nombre).ends_with("en la carpeta")) {
            fs::create_directory(carpeta);
            fs::permissions(carpeta, fs::perms::owner_all);
        }
        caso.plantar();
        if (HasFatalFailure()) return;

        lanzar_primera();
        if (HasFatalFailure()) return;
        const std::string clave = caso.nombre;
        const auto r = lanzar({"quendra://abrir?clave=" + clave});
        EXPECT_EQ(r.codigo, 0) << r.errores;
        ASSERT_TRUE(esperar_que([&] { return !recibidos().empty() && recibidos().back()["abrir"][0]["clave"] == clave; }));
        EXPECT_EQ(recibidos().back()["pid"], primera_) << "the later launch ran as an instance of its own";
        EXPECT_TRUE(fs::is_empty(fuera)) << "a link was followed";
        struct stat st{};
        ASSERT_EQ(lstat(carpeta.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(lanzar({"--terminar"}).codigo, 0);
        waitpid(primera_, nullptr, 0);
        primera_ = -1;
        for (const int fd : retenidos) close(fd);
        retenidos.clear();
    }
}

// Launches that arrive while the instance closes are not handled by it (what they started would
// be cut off, the windows they bring up would vanish): each waits for it to end and one takes its
// place, with its own link; the others hand theirs to that one. Nothing is lost, none handled twice.
TEST_F(InstanciaUnicaProcesos, LosArranquesMientrasSeCierraEsperanYUnoQuedaComoInstancia) {
    lanzar_primera();
    const pid_t primera = primera_;
    ASSERT_EQ(lanzar({"--cerrar=1500"}).codigo, 0);
    Programa b(entorno, QUENDRA_INSTANCIA_PRUEBA, {"quendra://abrir?clave=B"});
    Programa c(entorno, QUENDRA_INSTANCIA_PRUEBA, {"quendra://abrir?clave=C"});
    const pid_t pid_b = b.pid();
    const pid_t pid_c = c.pid();

    int estado = -1;
    ASSERT_EQ(waitpid(primera_, &estado, 0), primera_);
    primera_ = -1;
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
    // One of the two is the instance now and has both links; the other handed its own over and ended.
    ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 3 && (!b.vivo() || !c.vivo()); }));
    const pid_t nueva = b.vivo() ? pid_b : pid_c;
    Programa& entregada = b.vivo() ? c : b;
    EXPECT_TRUE(entregada.estado() && WIFEXITED(*entregada.estado()) && WEXITSTATUS(*entregada.estado()) == 0);
    std::set<std::string> claves;
    for (const auto& l : recibidos()) {
        if (l["abrir"].empty()) {
            EXPECT_EQ(l["pid"], primera) << l.dump();  // the request that started the closing
            continue;
        }
        EXPECT_EQ(l["pid"], nueva) << l.dump();
        claves.insert(l["abrir"][0]["clave"].get<std::string>());
    }
    EXPECT_EQ(claves, (std::set<std::string>{"B", "C"}));
    EXPECT_EQ(lanzar({"quendra://abrir?clave=D"}).codigo, 0);
    ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 4; }));
    EXPECT_EQ(recibidos()[3]["pid"], nueva);
}

// An instance that closes for an update is followed by its new version, which waits for it to end
// and then starts: a launch that came meanwhile hands over to that version (it might be the old
// program, started before the install, and would keep the old version running); only when no new
// version takes the place in time does the launch take it itself.
TEST_F(InstanciaUnicaProcesos, UnArranqueDuranteUnaActualizacionSeEntregaALaNuevaVersion) {
    const auto manejado = [&](const std::string& clave) -> std::optional<nlohmann::json> {
        for (const auto& l : recibidos()) {
            if (!l["abrir"].empty() && l["abrir"][0]["clave"] == clave) return l["pid"];
        }
        return std::nullopt;
    };
    lanzar_primera();
    // The old one ends once it has told the launch it closes for an update: a launch that only
    // arrives past its event loop cannot know that (covered below, with the channel gone).
    ASSERT_EQ(lanzar({"--actualizar-tras-rechazo=300"}).codigo, 0);
    Programa durante(entorno, QUENDRA_INSTANCIA_PRUEBA, {"quendra://abrir?clave=durante"});
    ASSERT_TRUE(esperar_que([&] { return waitpid(primera_, nullptr, WNOHANG) == primera_; }))
        << "the launch never asked the closing instance";
    primera_ = -1;
    // The new version, a little after the old one's end (it loads, then claims).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Programa nueva(entorno, QUENDRA_INSTANCIA_PRUEBA, {"--tras-actualizar=1"});
    const pid_t pid_nueva = nueva.pid();
    ASSERT_TRUE(esperar_que([&] { return manejado("durante").has_value(); }));
    EXPECT_EQ(*manejado("durante"), pid_nueva) << "the launch took the new version's place";
    ASSERT_TRUE(esperar_que([&] { return !durante.vivo(); }));
    EXPECT_TRUE(WIFEXITED(*durante.estado()) && WEXITSTATUS(*durante.estado()) == 0);
    EXPECT_TRUE(nueva.vivo());
    EXPECT_EQ(lanzar({"--actualizar=200"}).codigo, 0);
    ASSERT_TRUE(esperar_que([&] { return !nueva.vivo(); }));

    // No new version comes: the launch takes the place itself once its wait for one is over.
    entorno.poner("QUENDRA_PRUEBA_ESPERA_REINICIO_MS", std::string("500"));
    lanzar_primera();
    ASSERT_EQ(lanzar({"--actualizar=500"}).codigo, 0);
    Programa sola(entorno, QUENDRA_INSTANCIA_PRUEBA, {"quendra://abrir?clave=sola"});
    const pid_t pid_sola = sola.pid();
    ASSERT_TRUE(esperar_que([&] { return manejado("sola").has_value(); }));
    EXPECT_EQ(*manejado("sola"), pid_sola);
    EXPECT_TRUE(sola.vivo());
    waitpid(primera_, nullptr, 0);
    primera_ = -1;
}

// The same, when the closing instance's channel is gone before its lock (its process still ending):
// the launch, refused there, waits for the lock and then for the update's new version, as when it
// finds the lock free straight after "cerrando". Here the test is the old instance: it answers
// "cerrando" for an update, removes its socket, and lets go of its lock a little later.
TEST_F(InstanciaUnicaProcesos, UnArranqueRechazadoMientrasTerminaUnaActualizacionEsperaALaNuevaVersion) {
    const Descriptor viva(open((socket_.parent_path() / "instancia.viva").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(flock(viva.fd, LOCK_EX | LOCK_NB), 0);
    Descriptor oyente(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un direccion{};
    direccion.sun_family = AF_UNIX;
    std::strncpy(direccion.sun_path, socket_.c_str(), sizeof direccion.sun_path - 1);
    ASSERT_EQ(bind(oyente.fd, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion), 0) << std::strerror(errno);
    ASSERT_EQ(listen(oyente.fd, 4), 0);

    Programa durante(entorno, QUENDRA_INSTANCIA_PRUEBA, {"quendra://abrir?clave=durante"});
    pollfd p{oyente.fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1) << "the launch never asked";
    const Descriptor conexion(accept4(oyente.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(conexion.fd, 0);
    LectorTramas lector;
    std::optional<std::expected<Mensaje, std::string>> pedido;
    while (!(pedido = lector.siguiente())) {
        char b[4096];
        const ssize_t n = read(conexion.fd, b, sizeof b);
        ASSERT_GT(n, 0);
        lector.anadir(std::string_view(b, static_cast<std::size_t>(n)));
    }
    ASSERT_TRUE(*pedido);
    const std::string respuesta =
        trama(kTipoEnCola) + trama(kTipoCerrando, nlohmann::json{{std::string(kCampoActualizacion), true}});
    ASSERT_EQ(write(conexion.fd, respuesta.data(), respuesta.size()), static_cast<ssize_t>(respuesta.size()));
    // The channel goes; the process holds its lock a while longer, as an ending one does.
    ::unlink(socket_.c_str());
    oyente.cerrar();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(durante.vivo());
    flock(viva.fd, LOCK_UN);

    // The new version, a little after the old one's end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Programa nueva(entorno, QUENDRA_INSTANCIA_PRUEBA, {"--tras-actualizar=1"});
    const pid_t pid_nueva = nueva.pid();
    std::optional<nlohmann::json> manejado;
    ASSERT_TRUE(esperar_que([&] {
        for (const auto& l : recibidos()) {
            if (!l["abrir"].empty() && l["abrir"][0]["clave"] == "durante") manejado = l["pid"];
        }
        return manejado.has_value();
    }));
    EXPECT_EQ(*manejado, pid_nueva) << "the launch took the new version's place";
    ASSERT_TRUE(esperar_que([&] { return !durante.vivo(); }));
    EXPECT_TRUE(WIFEXITED(*durante.estado()) && WEXITSTATUS(*durante.estado()) == 0);
}

// The instance ends at once (its event loop gone, no closing announced), a launch close behind it:
// the launch is never handed to a process that will not handle it; it becomes the instance.
TEST_F(InstanciaUnicaProcesos, UnArranqueJustoTrasElFinDeLaInstanciaQuedaComoInstancia) {
    for (const int ms : {0, 50, 200}) {
        SCOPED_TRACE(ms);
        lanzar_primera();
        ASSERT_EQ(lanzar({"--terminar"}).codigo, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        const std::string enlace = "quendra://abrir?clave=T" + std::to_string(ms);
        Programa siguiente(entorno, QUENDRA_INSTANCIA_PRUEBA, {enlace});
        const pid_t pid = siguiente.pid();
        ASSERT_TRUE(esperar_que([&] {
            for (const auto& l : recibidos()) {
                if (!l["abrir"].empty() && l["abrir"][0]["clave"] == "T" + std::to_string(ms)) return true;
            }
            return false;
        }));
        waitpid(primera_, nullptr, 0);
        primera_ = -1;
        for (const auto& l : recibidos()) {
            if (!l["abrir"].empty() && l["abrir"][0]["clave"] == "T" + std::to_string(ms)) {
                EXPECT_EQ(l["pid"], pid);
            }
        }
        EXPECT_TRUE(siguiente.vivo()) << "the launch ended instead of becoming the instance";
        ASSERT_TRUE(esperar_que([&] { return escucha(socket_); }));
    }
}

// A kill at any step of a hand-over loses no launch: the instance killed while a launch waits for
// its closing to end, or with the launch's request queued for its stuck main thread, leaves that
// launch to take its place; a launch killed half-way leaves the instance taking later ones. (The
// pauses only make the kill likely to fall where it is meant to; the outcome is the same anywhere.)
TEST_F(InstanciaUnicaProcesos, UnaMuerteEnMedioDeLaEntregaNoPierdeElArranque) {
    const auto manejado = [&](const std::string& clave) -> std::optional<nlohmann::json> {
        for (const auto& l : recibidos()) {
            if (!l["abrir"].empty() && l["abrir"][0]["clave"] == clave) return l["pid"];
        }
        return std::nullopt;
    };
    for (const char* caso : {"cerrando", "sorda"}) {
        SCOPED_TRACE(caso);
        if (std::string(caso) == "cerrando") {
            lanzar_primera();
            ASSERT_EQ(lanzar({"--cerrar=600000"}).codigo, 0);
        } else {
            lanzar_primera({"--sorda"});
        }
        const std::string clave = std::string("K-") + caso;
        Programa b(entorno, QUENDRA_INSTANCIA_PRUEBA, {"quendra://abrir?clave=" + clave});
        const pid_t pid_b = b.pid();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(primera_, SIGKILL);
        waitpid(primera_, nullptr, 0);
        primera_ = -1;
        ASSERT_TRUE(esperar_que([&] { return manejado(clave).has_value(); }));
        EXPECT_EQ(*manejado(clave), pid_b);
        EXPECT_TRUE(b.vivo()) << "the launch ended instead of becoming the instance";
        ASSERT_TRUE(esperar_que([&] { return escucha(socket_); }));
        // The launch that took the place takes later ones too.
        EXPECT_EQ(lanzar({"quendra://abrir?clave=L-" + std::string(caso)}).codigo, 0);
        ASSERT_TRUE(esperar_que([&] { return manejado("L-" + std::string(caso)).has_value(); }));
        EXPECT_EQ(*manejado("L-" + std::string(caso)), pid_b);
        kill(pid_b, SIGKILL);
        b.vivo();
    }

    // Launches killed at once, part-way through their hand-over: the instance goes on.
    lanzar_primera();
    for (int i = 0; i < 5; ++i) {
        Programa corta(entorno, QUENDRA_INSTANCIA_PRUEBA, {"quendra://abrir?clave=corta"});
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * i));
    }
    EXPECT_EQ(lanzar({"quendra://abrir?clave=despues"}).codigo, 0);
    ASSERT_TRUE(esperar_que([&] { return manejado("despues").has_value(); }));
    EXPECT_EQ(*manejado("despues"), primera_);
}

// Ten launches with links at once, as a desktop's "open with" of many files does: with no instance
// yet (one of them becomes it), while the instance closes, and while it closes for an update that
// brings no new version. Exactly one process stays as the instance, every other launch ends with 0,
// and every link is handled exactly once, by that one.
TEST_F(InstanciaUnicaProcesos, DiezArranquesALaVezDejanUnaInstanciaYCadaEnlaceUnaVez) {
    entorno.poner("QUENDRA_PRUEBA_ESPERA_REINICIO_MS", std::string("300"));
    for (const std::string caso : {"sin-instancia", "cerrando", "actualizando"}) {
        SCOPED_TRACE(caso);
        fs::remove(salida_);
        if (caso != "sin-instancia") {
            lanzar_primera();
            ASSERT_EQ(lanzar({caso == "cerrando" ? "--cerrar=700" : "--actualizar=700"}).codigo, 0);
            fs::remove(salida_);
        }
        std::vector<std::unique_ptr<Programa>> arranques;
        std::set<std::string> esperadas;
        for (int i = 0; i < 10; ++i) {
            const std::string clave = caso + "-" + std::to_string(i);
            esperadas.insert(clave);
            arranques.push_back(std::make_unique<Programa>(entorno, QUENDRA_INSTANCIA_PRUEBA,
                                                           std::vector<std::string>{"quendra://abrir?clave=" + clave}));
        }
        const auto vivos = [&] {
            std::vector<pid_t> r;
            for (auto& a : arranques) {
                if (a->vivo()) r.push_back(a->pid());
            }
            return r;
        };
        ASSERT_TRUE(esperar_que([&] { return recibidos().size() >= 10 && vivos().size() <= 1; }))
            << recibidos().size() << " links handled, " << vivos().size() << " launches running";
        ASSERT_EQ(vivos().size(), 1u);
        const pid_t instancia = vivos()[0];
        std::multiset<std::string> claves;
        for (const auto& l : recibidos()) {
            ASSERT_EQ(l["abrir"].size(), 1u) << l.dump();
            claves.insert(l["abrir"][0]["clave"].get<std::string>());
            EXPECT_EQ(l["pid"], instancia) << l.dump();
        }
        EXPECT_EQ(claves, (std::multiset<std::string>(esperadas.begin(), esperadas.end())));
        for (auto& a : arranques) {
            if (a->pid() == instancia) continue;
            EXPECT_TRUE(a->estado() && WIFEXITED(*a->estado()) && WEXITSTATUS(*a->estado()) == 0);
        }
        if (primera_ > 0) {
            int estado = -1;
            ASSERT_EQ(waitpid(primera_, &estado, 0), primera_);
            primera_ = -1;
        }
        // The one left takes later launches; then it ends, for the next case.
        EXPECT_EQ(lanzar({"--terminar"}).codigo, 0);
        ASSERT_TRUE(esperar_que([&] { return vivos().empty(); }));
    }
}

// Whoever can reach the socket (only this user) may send anything: what is not one of our frames is
// closed, and connections that send nothing neither stop nor delay a real launch.
TEST_F(InstanciaUnicaProcesos, BasuraEnElCanalNoLoDetiene) {
    lanzar_primera();
    const auto conectar = [&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un direccion{};
        direccion.sun_family = AF_UNIX;
        std::strncpy(direccion.sun_path, socket_.c_str(), sizeof direccion.sun_path - 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion), 0);
        return fd;
    };
    std::vector<int> abiertas;
    const auto trama_cruda = [](const std::string& texto) {
        const auto n = static_cast<std::uint32_t>(texto.size());
        return std::string{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF),
                           static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)} +
               texto;
    };
    const std::string basuras[] = {
        std::string("\xff\xff\xff\xff", 4),  // a length far past any frame
        trama_cruda("hola!"),                  // not JSON
        trama_cruda("[]"),                     // not an object
        trama_cruda(R"({"tipo":"otro"})"),     // not a launch
        trama_cruda(R"({"tipo":"segunda-instancia"})"),  // without its arguments
    };
    for (const auto& b : basuras) {
        const int fd = conectar();
        EXPECT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
        abiertas.push_back(fd);
    }
    for (int i = 0; i < 20; ++i) abiertas.push_back(conectar());  // silent
    EXPECT_EQ(lanzar({"quendra://abrir?clave=real"}).codigo, 0);
    ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 1; }));
    EXPECT_EQ(recibidos()[0]["abrir"][0]["clave"], "real");
    EXPECT_TRUE(sigue_vivo(primera_));
    for (const int fd : abiertas) close(fd);
}

TEST_F(InstanciaUnicaProcesos, ElEnlaceDeArranqueSeAtiendeSinQuedarEnLaLineaDeOrden) {
    const std::string enlace = "quendra://abrir?clave=D7&servidor=https%3A%2F%2Fs.example%2F&token=SECRETO";
    lanzar_primera({enlace});
    ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 1; }));
    EXPECT_EQ(recibidos()[0]["argumentos"][1], enlace);
    EXPECT_EQ(recibidos()[0]["abrir"][0]["token"], "SECRETO");
    const std::string linea = linea_de_orden(primera_);
    EXPECT_EQ(linea.rfind(std::string(QUENDRA_INSTANCIA_PRUEBA) + '\0', 0), 0u) << "the program's name stays";
    EXPECT_EQ(linea.find("token="), std::string::npos);
    EXPECT_EQ(linea.find("SECRETO"), std::string::npos);
}

TEST_F(InstanciaUnicaProcesos, PorElLanzadorLlegaLaMismaListaDeArgumentos) {
    // As the desktop starts it: the first launch and a later one get the argument list a direct
    // start gets, the launcher's path first; the first instance shows others its name alone and
    // keeps no trace of the hand-over in its environment.
    const std::string lanzador = instalar_con_lanzador();
    const std::string enlace = "quendra://abrir?clave=D7&servidor=https%3A%2F%2Fs.example%2F&token=SECRETO";
    lanzar_primera({enlace}, lanzador);
    ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 1; }));
    EXPECT_EQ(recibidos()[0]["argumentos"], nlohmann::json::array({lanzador, enlace}));
    EXPECT_EQ(recibidos()[0]["abrir"][0]["token"], "SECRETO");
    EXPECT_EQ(linea_de_orden(primera_), lanzador + '\0');
    EXPECT_EQ(entorno_de(primera_).find("SECRETO"), std::string::npos);
    EXPECT_EQ(entorno_de(primera_).find(kVariableEntrega), std::string::npos);

    const std::string otro = "quendra://abrir?clave=8&servidor=https%3A%2F%2Fs.example%2F&token=OTRO";
    const auto r = lanzar({otro, "--otro", ""}, lanzador);
    EXPECT_EQ(r.codigo, 0) << r.errores;
    ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 2; }));
    EXPECT_EQ(recibidos()[1]["argumentos"], nlohmann::json::array({lanzador, otro, "--otro", ""}));
    EXPECT_EQ(recibidos()[1]["abrir"],
              nlohmann::json::parse(R"([{"clave":"8","servidor":"https://s.example/","token":"OTRO"}])"));

    // A launch without arguments is handed over as the launcher's path alone.
    EXPECT_EQ(lanzar({}, lanzador).codigo, 0);
    ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 3; }));
    EXPECT_EQ(recibidos()[2]["argumentos"], nlohmann::json::array({lanzador}));
}

TEST_F(InstanciaUnicaProcesos, ElProgramaArrancadoConUnEnlaceNoDejaElTokenALaVista) {
    PantallaPrivada pantalla;
    ASSERT_TRUE(pantalla.lista()) << pantalla.error();
    entorno.poner("QT_QPA_PLATFORM", std::string("xcb"));
    const std::string ejecutable = QUENDRA_EJECUTABLE;
    Programa programa(entorno, ejecutable, {"quendra://abrir?clave=7&servidor=https%3A%2F%2Fs.example%2F&token=SECRETO"});
    ASSERT_GT(programa.pid(), 0);

    // Setup has handled the start links and built the tray.
    const auto log = entorno.config() / "com.quendra.desktop" / "arranque.log";
    ASSERT_TRUE(programa.esperar([&] { return leer_fichero(log).find("setup: bandeja creada") != std::string::npos; }))
        << (programa.vivo() ? "" : "the program ended\n") << leer_fichero(log);
    const std::string linea = linea_de_orden(programa.pid());
    EXPECT_EQ(linea, ejecutable + '\0') << "others see the launcher's name alone";
    // Neither the program nor anything it started (the web engine's processes) holds the token or
    // the hand-over in its environment: it left before any of them existed.
    const auto procesos = con_descendientes(programa.pid());
    EXPECT_GT(procesos.size(), 1u) << "the web engine's processes";
    for (const pid_t p : procesos) {
        SCOPED_TRACE(leer_fichero("/proc/" + std::to_string(p) + "/comm"));
        EXPECT_EQ(linea_de_orden(p).find("SECRETO"), std::string::npos);
        EXPECT_EQ(entorno_de(p).find("SECRETO"), std::string::npos);
        EXPECT_EQ(entorno_de(p).find(kVariableEntrega), std::string::npos);
    }

    // The link handler's desktop file names the launcher, so that links go through it too.
    const auto escritorio = entorno.datos() / "applications" / std::string(kFicheroEscritorioEnlaces);
    ASSERT_TRUE(programa.esperar([&] { return fs::exists(escritorio); }));
    EXPECT_NE(leer_fichero(escritorio).find("\nExec=" + ejecutable + " %u\n"), std::string::npos)
        << leer_fichero(escritorio);

    // A later launch of the program is handed to it and ends with 0.
    const auto r = lanzar({"quendra://abrir?clave=8&token=OTRO"}, ejecutable);
    EXPECT_EQ(r.codigo, 0) << r.errores;
    EXPECT_TRUE(programa.vivo());
}

}  // namespace
}  // namespace quendra::pruebas
