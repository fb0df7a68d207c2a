// Single instance with real processes: the second launch hands its command line over and ends with
// 0; a link opened through the desktop (xdg-open and the registered desktop file) reaches the first
// instance's link handler; the socket is owner-only and a dead instance's socket is replaced; a live
// instance that does not answer makes a later launch fail instead of running beside it; through
// the launcher, first and later launches get the argument list a direct start gets; a link's token
// does not stay in the public command line of the stand-in or of the program itself, nor in the
// environment of the program or of anything it starts.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/instancia/enlaces.h"
#include "app/instancia/instancia_unica.h"
#include "lanzador/entrega.h"
#include "plataforma/procesos.h"
#include "soporte/entorno.h"
#include "soporte/pantalla.h"
#include "soporte/programa.h"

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
    static bool escucha(const fs::path& ruta) {
        sockaddr_un direccion{};
        direccion.sun_family = AF_UNIX;
        std::strncpy(direccion.sun_path, ruta.c_str(), sizeof direccion.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool r = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) == 0;
        if (fd >= 0) close(fd);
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
    // Busy: it listens (the kernel takes the connection) but never confirms. Gone: its socket was
    // removed while it runs. Either way it still holds the instance, so the later launch must end
    // with a failure, and must neither listen in its place nor remove what is there.
    struct Caso {
        const char* nombre;
        bool quitar_socket;
    };
    for (const Caso& caso : {Caso{"ocupada", false}, Caso{"sin socket", true}}) {
        SCOPED_TRACE(caso.nombre);
        lanzar_primera({"--sorda"});
        if (caso.quitar_socket) fs::remove(socket_);
        struct stat antes{};
        const bool habia = stat(socket_.c_str(), &antes) == 0;

        const auto r = lanzar({"quendra://abrir?clave=D7&token=SECRETO"}, QUENDRA_INSTANCIA_PRUEBA,
                              {{"QUENDRA_PRUEBA_ESPERA_MS", "300"}});
        EXPECT_NE(r.codigo, 0);
        EXPECT_FALSE(r.tiempo_agotado);
        EXPECT_NE(r.errores.find("ya hay una instancia en marcha"), std::string::npos) << r.errores;
        EXPECT_TRUE(sigue_vivo(primera_));
        struct stat despues{};
        EXPECT_EQ(stat(socket_.c_str(), &despues) == 0, habia) << "the later launch took the socket's place";
        if (habia) {
            EXPECT_EQ(despues.st_ino, antes.st_ino);
        }
        EXPECT_TRUE(recibidos().empty());

        kill(primera_, SIGKILL);
        waitpid(primera_, nullptr, 0);
        primera_ = -1;
    }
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
