// What killed runs of reading calls leave in the temporary base: their working folders go at the next
// start once the process their name carries has ended, never through a link, and nothing else goes;
// the programs such a run started and left working there are ended first, and nobody else's.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "acciones/ocr/herramientas_ocr.h"
#include "plataforma/procesos.h"
#include "plataforma/restos.h"
#include "plataforma/uso.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended (and been waited for).
std::string pid_terminado() {
    const pid_t hijo = ::fork();
    if (hijo == 0) ::_exit(0);
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    return std::to_string(hijo);
}

class RestosLectura : public pruebas::ConEntornoAislado {};

TEST_F(RestosLectura, SoloLasCarpetasDeLecturasDeProcesosTerminados) {
    const auto base = entorno.raiz() / "base";
    const auto fuera = entorno.raiz() / "fuera";
    pruebas::escribir_fichero(fuera / "del-usuario.txt", "no se toca");
    const std::string muerto = pid_terminado();
    const std::string vivo = std::to_string(::getppid());
    const std::set<std::string> se_van = {
        "quendra-ocr-" + muerto + "-1700000000000000000",
        "quendra-texto-" + muerto + "-5",
        "quendra-ocrdoc-20240102030405-" + muerto,
    };
    const std::set<std::string> se_quedan = {
        "quendra-ocr-" + vivo + "-1700000000000000000",
        "quendra-ocrdoc-20240102030405-" + vivo,
        "quendra-ocrdoc-x1-" + muerto,
        "quendra-ocr-" + muerto,
        "quendra-lectura",
        "quendra-contenido",
        "otra-" + muerto + "-1",
    };
    for (const auto& n : se_van) pruebas::escribir_fichero(base / n / "pagina_1.png", "imagen");
    for (const auto& n : se_quedan) pruebas::escribir_fichero(base / n / "f", "x");
    // A link under a name of ours goes itself; what it leads to stays.
    const std::string enlace = "quendra-ocr-" + muerto + "-9";
    fs::create_directory_symlink(fuera, base / enlace);

    // A program the killed run left works in its folder still (started by our runner, in its own
    // process group, as the run's programs are); one of ours elsewhere goes on, and so do a person's
    // shell working in the killed run's folder and another user's program that names it.
    std::vector<std::expected<ResultadoPrograma, std::string>> resultados(2);
    std::stop_source paradas[2];
    std::vector<std::thread> corridas;
    auto de_una_corrida = [&](const fs::path& carpeta, std::size_t n) {
        OrdenPrograma orden;
        orden.programa = "/bin/sleep";
        orden.argumentos = {"300"};
        orden.limite = std::chrono::seconds(600);
        orden.directorio = carpeta;
        orden.parada = paradas[n].get_token();
        corridas.emplace_back([orden, &r = resultados[n]] { r = ejecutar_programa(orden); });
    };
    auto ajeno = [](const fs::path& carpeta, std::optional<uid_t> usuario) {
        const pid_t hijo = ::fork();
        if (hijo == 0) {
            const std::string marca = std::string(kVariableCarpetaTrabajo) + "=" + carpeta.string();
            char* const entorno[] = {const_cast<char*>(marca.c_str()), nullptr};
            // The other user cannot enter our folder: it only names it.
            if (usuario && (::chdir("/") != 0 || ::setuid(*usuario) != 0)) ::_exit(127);
            if (usuario || ::chdir(carpeta.c_str()) == 0) {
                ::execle("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr), usuario ? entorno : environ);
            }
            ::_exit(127);
        }
        // Once it runs the program.
        for (int i = 0; i < 10000; ++i) {
            std::ifstream linea("/proc/" + std::to_string(hijo) + "/cmdline");
            std::string programa;
            if (std::getline(linea, programa, '\0') && programa == "sleep") break;
            ::usleep(1000);
        }
        return hijo;
    };
    // Once each works there.
    auto en_marcha = [](const fs::path& carpeta, std::size_t cuantos) {
        const auto dentro = fs::canonical(carpeta);
        for (int i = 0; i < 10000; ++i) {
            std::size_t hay = 0;
            std::error_code ec;
            for (fs::directory_iterator it("/proc", ec), fin; !ec && it != fin; it.increment(ec)) {
                std::error_code e;
                if (fs::read_symlink(it->path() / "cwd", e) == dentro) ++hay;
            }
            if (hay >= cuantos) return true;
            ::usleep(1000);
        }
        return false;
    };
    const fs::path muerta = base / *se_van.begin();
    de_una_corrida(muerta, 0);
    de_una_corrida(base / *se_quedan.begin(), 1);
    std::vector<pid_t> ajenos{ajeno(muerta, std::nullopt)};
    if (::geteuid() == 0) ajenos.push_back(ajeno(muerta, 65534));
    ASSERT_TRUE(en_marcha(muerta, 2));
    ASSERT_TRUE(en_marcha(base / *se_quedan.begin(), 1));

    EXPECT_EQ(limpiar_restos_lectura(base), se_van.size() + 1);
    corridas.front().join();
    ASSERT_TRUE(resultados[0]) << resultados[0].error();
    EXPECT_EQ(resultados[0]->senal, SIGKILL);
    for (const pid_t p : ajenos) {
        int estado = 0;
        EXPECT_EQ(::waitpid(p, &estado, WNOHANG), 0) << "ended: " << p;
        ::kill(p, SIGKILL);
        ::waitpid(p, &estado, 0);
    }
    // The neighbour still runs: only its own stop ends it.
    paradas[1].request_stop();
    corridas.back().join();
    ASSERT_TRUE(resultados[1]) << resultados[1].error();
    EXPECT_TRUE(resultados[1]->cancelado);
    std::set<std::string> quedan;
    for (const auto& e : fs::directory_iterator(base)) quedan.insert(e.path().filename().string());
    EXPECT_EQ(quedan, se_quedan);
    EXPECT_TRUE(fs::exists(fuera / "del-usuario.txt"));
    EXPECT_EQ(limpiar_restos_lectura(entorno.raiz() / "no-existe"), 0u);
}

// A killed extraction's and a killed zone reading's folders (under the mark of the process that made
// them) go at the next start; this run's own stay.
TEST_F(RestosLectura, LasCarpetasDeUnaExtraccionMatadaSeVanAlArrancar) {
    const auto base = entorno.raiz() / "base";
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        // The child's own mark, as the product makes it.
        const auto pid = static_cast<std::uint32_t>(::getpid());
        const std::string marca = std::to_string(pid) + "-" + std::to_string(inicio_proceso(pid).value_or(0));
        std::error_code ec;
        for (const auto& c : {base / "quendra-contenido" / marca / "20240102030405" / "1",
                              base / "quendra-lectura" / marca / "id-1"}) {
            fs::create_directories(c, ec);
            std::ofstream(c / "copia.pdf") << "copia";
        }
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFSIGNALED(estado));
    for (const char* familia : {"quendra-contenido", "quendra-lectura"}) {
        pruebas::escribir_fichero(base / familia / marca_proceso() / "propia" / "copia.pdf", "de esta corrida");
    }
    EXPECT_EQ(limpiar_restos_lectura(base), 2u);
    for (const char* familia : {"quendra-contenido", "quendra-lectura"}) {
        std::set<std::string> quedan;
        for (const auto& e : fs::directory_iterator(base / familia)) quedan.insert(e.path().filename().string());
        EXPECT_EQ(quedan, std::set<std::string>{marca_proceso()}) << familia;
    }
}

}  // namespace
}  // namespace quendra
