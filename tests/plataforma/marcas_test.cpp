// Owner marks: what a run names with its mark goes at a later start only once that run has ended,
// also when another process has since been given its id; and the private temporary bases of ended
// runs go with it, only when they are ours.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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

    limpiar_bases_temporales_antiguas(raiz, uid);
    for (const auto& c : casos) EXPECT_EQ(fs::exists(raiz / c.nombre), !c.se_va) << c.nombre;
    EXPECT_TRUE(fs::is_symlink(raiz / (prefijo + muerta + "-LiNk00")));
    EXPECT_TRUE(fs::exists(fuera / "del-usuario.txt"));
}

}  // namespace
}  // namespace quendra
