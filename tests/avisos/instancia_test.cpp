// Single instance with real processes: the second launch hands its command line over and ends with
// 0; a link opened through the desktop (xdg-open and the registered desktop file) reaches the first
// instance's link handler; the socket is owner-only and a dead instance's socket is replaced.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/instancia/enlaces.h"
#include "app/instancia/instancia_unica.h"
#include "plataforma/procesos.h"
#include "soporte/entorno.h"
#include "soporte/pantalla.h"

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
    void lanzar_primera() {
        char* args[] = {const_cast<char*>(QUENDRA_INSTANCIA_PRUEBA), nullptr};
        ASSERT_EQ(posix_spawn(&primera_, QUENDRA_INSTANCIA_PRUEBA, nullptr, nullptr, args, environ), 0);
        ASSERT_TRUE(esperar_que([&] { return fs::exists(socket_); }));
    }

    ResultadoPrograma lanzar(std::vector<std::string> argumentos, const std::string& programa = QUENDRA_INSTANCIA_PRUEBA) {
        OrdenPrograma o;
        o.programa = programa;
        o.argumentos = std::move(argumentos);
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
    struct stat muerto{};
    ASSERT_EQ(stat(socket_.c_str(), &muerto), 0) << "a killed instance leaves its socket behind";

    // The next launch finds nobody on it and puts its own in its place; a later one reaches it.
    lanzar_primera();
    ASSERT_TRUE(esperar_que([&] {
        struct stat st{};
        return stat(socket_.c_str(), &st) == 0 && st.st_ino != muerto.st_ino;
    }));
    EXPECT_EQ(lanzar({"quendra://abrir?clave=1"}).codigo, 0);
    ASSERT_TRUE(esperar_que([&] { return recibidos().size() == 1; }));
    EXPECT_EQ(recibidos()[0]["abrir"], nlohmann::json::parse(R"([{"clave":"1"}])"));
}

}  // namespace
}  // namespace quendra::pruebas
