// What killed runs of reading calls leave in the temporary base: their working folders go at the next
// start once the process their name carries has ended, never through a link, and nothing else goes.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "acciones/ocr/herramientas_ocr.h"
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
    const std::string vivo = std::to_string(::getpid());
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

    // A program the killed run left works in its folder still (its own process group); one of ours
    // elsewhere goes on.
    auto en = [](const fs::path& carpeta) {
        const pid_t hijo = ::fork();
        if (hijo == 0) {
            if (::chdir(carpeta.c_str()) == 0) ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Once it works there.
        const auto dentro = fs::canonical(carpeta);
        for (int i = 0; i < 10000; ++i) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(hijo) + "/cwd", ec) == dentro) break;
            ::usleep(1000);
        }
        return hijo;
    };
    const pid_t huerfano = en(base / *se_van.begin());
    const pid_t vecino = en(base / *se_quedan.begin());

    EXPECT_EQ(limpiar_restos_lectura(base), se_van.size() + 1);
    int estado = 0;
    ASSERT_EQ(::waitpid(huerfano, &estado, 0), huerfano);
    EXPECT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL);
    EXPECT_EQ(::waitpid(vecino, &estado, WNOHANG), 0);
    ::kill(vecino, SIGKILL);
    ::waitpid(vecino, &estado, 0);
    std::set<std::string> quedan;
    for (const auto& e : fs::directory_iterator(base)) quedan.insert(e.path().filename().string());
    EXPECT_EQ(quedan, se_quedan);
    EXPECT_TRUE(fs::exists(fuera / "del-usuario.txt"));
    EXPECT_EQ(limpiar_restos_lectura(entorno.raiz() / "no-existe"), 0u);
}

}  // namespace
}  // namespace quendra
