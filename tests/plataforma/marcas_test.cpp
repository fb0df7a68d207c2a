// Owner marks: what a run names with its mark goes at a later start only once that run has ended,
// also when another process has since been given its id; and the private temporary bases of ended
// runs go with it, only when they are ours.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plataforma/procesos.h"
#include "plataforma/restos.h"
#include "plataforma/rutas.h"
#include "plataforma/uso.h"
#include "soporte/corte.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

TEST(MarcaProceso, MuertoSoloCuandoSeSabe) {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const auto inicio = inicio_proceso(pid);
    ASSERT_TRUE(inicio.has_value());
    EXPECT_EQ(marca_proceso(), std::to_string(pid) + "-" + std::to_string(*inicio));
    const std::string muerto = std::to_string(pruebas::pid_terminado());
    struct Caso {
        std::string marca;
        bool muerto;
    };
    const Caso casos[] = {
        {marca_proceso(), false},
        // Our id with another start: an earlier process that had it.
        {std::to_string(pid) + "-" + std::to_string(*inicio + 1), true},
        {muerto + "-" + std::to_string(*inicio), true},
        {"1-" + std::to_string(inicio_proceso(1).value_or(0) + 1), inicio_proceso(1).has_value()},
        {"instalador", false},
        {std::to_string(pid), false},
        {std::to_string(pid) + "-x", false},
        {"", false},
    };
    for (const auto& c : casos) EXPECT_EQ(marca_de_proceso_muerto(c.marca), c.muerto) << c.marca;
}

TEST(MarcaProceso, LasBasesPrivadasDeCorridasTerminadas) {
    pruebas::EntornoAislado entorno;
    const fs::path raiz = entorno.raiz() / "tmp";
    const fs::path fuera = entorno.raiz() / "fuera";
    pruebas::escribir_fichero(fuera / "del-usuario.txt", "no se toca");
    const unsigned uid = ::getuid();
    const std::string prefijo = "quendra-" + std::to_string(uid) + "-";
    const std::string muerta = std::to_string(pruebas::pid_terminado()) + "-12345";
    struct Caso {
        std::string nombre;
        unsigned modo;
        bool se_va;
    };
    const Caso casos[] = {
        {prefijo + muerta + "-aB3dE9", 0700, true},
        {prefijo + marca_proceso() + "-aB3dE9", 0700, false},
        {prefijo + muerta + "-aB3dE9x", 0700, false},
        {prefijo + muerta + "-zzzzzz", 0755, false},  // not private: not one we made
        {prefijo + "aB3dE9", 0700, false},            // no mark: whose it is is unknown
        {"quendra-" + std::to_string(uid + 1) + "-" + muerta + "-aB3dE9", 0700, false},
    };
    for (const auto& c : casos) {
        pruebas::escribir_fichero(raiz / c.nombre / "quendra-contenido" / "copia.pdf", "restos");
        fs::permissions(raiz / c.nombre, static_cast<fs::perms>(c.modo));
    }
    // A link under such a name is not a folder of ours: it stays, and so does what it points at.
    fs::create_directory_symlink(fuera, raiz / (prefijo + muerta + "-LiNk00"));
    // A program the ended run started still works in its base: it is ended before the base goes.
    // One of this run's own, in a base that stays, goes on.
    struct Corrida {
        std::stop_source parada;
        std::expected<ResultadoPrograma, std::string> resultado;
        std::atomic<bool> hecho{false};
        std::thread hilo;
    };
    Corrida corridas[2];
    const fs::path carpetas[2] = {raiz / casos[0].nombre / "quendra-contenido", raiz / casos[1].nombre / "quendra-contenido"};
    for (std::size_t i = 0; i < 2; ++i) {
        OrdenPrograma orden;
        orden.programa = "/bin/sleep";
        orden.argumentos = {"300"};
        orden.limite = std::chrono::seconds(600);
        orden.directorio = carpetas[i];
        orden.parada = corridas[i].parada.get_token();
        corridas[i].hilo = std::thread([orden, &c = corridas[i]] {
            c.resultado = ejecutar_programa(orden);
            c.hecho = true;
        });
    }
    // Once both work there.
    bool en_marcha = true;
    for (const auto& carpeta : carpetas) {
        const auto dentro = fs::canonical(carpeta);
        bool hay = false;
        for (int i = 0; i < 10000 && !hay; ++i) {
            std::error_code ec;
            for (fs::directory_iterator it("/proc", ec), fin; !ec && it != fin && !hay; it.increment(ec)) {
                std::error_code e;
                hay = fs::read_symlink(it->path() / "cwd", e) == dentro;
            }
            if (!hay) ::usleep(1000);
        }
        en_marcha = en_marcha && hay;
    }
    if (!en_marcha) {
        for (auto& c : corridas) {
            c.parada.request_stop();
            c.hilo.join();
        }
        FAIL() << "the programs did not start";
    }

    limpiar_bases_temporales_antiguas(raiz, uid);
    corridas[1].parada.request_stop();
    // One the sweep left running would run its whole time: it is stopped after a while, and fails
    // the check below as cancelled rather than killed.
    for (int i = 0; i < 20000 && !corridas[0].hecho; ++i) ::usleep(1000);
    corridas[0].parada.request_stop();
    for (auto& c : corridas) c.hilo.join();
    ASSERT_TRUE(corridas[0].resultado) << corridas[0].resultado.error();
    EXPECT_EQ(corridas[0].resultado->senal, SIGKILL);
    EXPECT_FALSE(corridas[0].resultado->cancelado) << "left running by the sweep";
    ASSERT_TRUE(corridas[1].resultado) << corridas[1].resultado.error();
    EXPECT_TRUE(corridas[1].resultado->cancelado);
    for (const auto& c : casos) EXPECT_EQ(fs::exists(raiz / c.nombre), !c.se_va) << c.nombre;
    EXPECT_TRUE(fs::is_symlink(raiz / (prefijo + muerta + "-LiNk00")));
    EXPECT_TRUE(fs::exists(fuera / "del-usuario.txt"));
}

}  // namespace
}  // namespace quendra
