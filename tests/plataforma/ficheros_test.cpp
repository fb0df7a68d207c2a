// Whole files written so that they survive a kill: the writer stopped before each of its steps on
// the disk leaves the old text or the new one whole, and what it left beside the file goes at the
// next start, only under the file's own temporary names and only once their writer has ended.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "plataforma/ficheros.h"
#include "plataforma/restos.h"
#include "soporte/apagon.h"
#include "soporte/corte.h"
#include "soporte/entorno.h"
#include "util/descriptor.h"

namespace quendra {
namespace {

using namespace pruebas;
namespace fs = std::filesystem;

std::vector<std::string> nombres_en(const fs::path& carpeta) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(carpeta)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

TEST(FicheroAtomico, CortadoEnCadaPasoQuedaElViejoOElNuevoEntero) {
    EntornoAislado entorno;
    const fs::path ruta = entorno.raiz() / "app" / "config.json";
    const std::string nuevo(300000, 'n');
    std::size_t cortes = 0;
    for (std::size_t n = 0;; ++n) {
        SCOPED_TRACE("corte " + std::to_string(n));
        escribir_fichero(ruta, "viejo");
        const ResultadoCorte corte = cortar_en_paso(n, [&](const GanchoDisco& g) {
            return escribir_fichero_atomico(ruta, nuevo, g).has_value();
        });
        ASSERT_NE(corte, ResultadoCorte::fallido);
        limpiar_temporales_atomicos(ruta);
        const std::string visto = leer_fichero(ruta);
        EXPECT_TRUE(visto == "viejo" || visto == nuevo) << visto.size() << " bytes";
        EXPECT_EQ(nombres_en(ruta.parent_path()), std::vector<std::string>{"config.json"});
        if (corte == ResultadoCorte::terminado) {
            EXPECT_EQ(visto, nuevo);
            break;
        }
        ++cortes;
    }
    EXPECT_GE(cortes, 4u);
}

// The new text is in place, but its folder's flush fails (the folder moved away, or the disk gone
// from under it): the write is an error, since a power cut may still bring back the old text.
TEST(FicheroAtomico, UnFalloAlVaciarLaCarpetaEsUnError) {
    EntornoAislado entorno;
    std::optional<DiscoApagable> disco;
    if (!DiscoApagable::no_disponible()) {
        fs::create_directories(entorno.raiz() / "disco");
        disco.emplace(entorno.raiz() / "disco", 32);
    }
    struct Caso {
        const char* nombre;
        bool en_disco;
    };
    for (const auto& c : {Caso{"carpeta movida", false}, Caso{"disco apagado", true}}) {
        SCOPED_TRACE(c.nombre);
        if (c.en_disco && !(disco && disco->listo())) continue;
        const fs::path carpeta = (c.en_disco ? disco->raiz() : entorno.raiz()) / "app";
        const fs::path ruta = carpeta / "config.json";
        escribir_fichero(ruta, "viejo");
        const auto r = escribir_fichero_atomico(ruta, "nuevo", [&](std::string_view paso, const fs::path& p) {
            if (paso != "sincronizar" || p != carpeta) return;
            if (!c.en_disco) {
                fs::rename(carpeta, entorno.raiz() / "otra");
                return;
            }
            const Descriptor d(::open(disco->raiz().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            std::uint32_t sin_diario = 2;  // EXT4_GOING_FLAGS_NOLOGFLUSH
            ASSERT_EQ(::ioctl(d.fd, _IOR('X', 125, std::uint32_t), &sin_diario), 0) << std::strerror(errno);
        });
        EXPECT_FALSE(r.has_value());
    }
}

// Only "<the file's name>.tmp-<stamp>" of a process that has ended goes; a link under that name
// goes itself, never what it points at.
TEST(FicheroAtomico, AlArrancarSoloSeVanSusTemporalesHuerfanos) {
    EntornoAislado entorno;
    const fs::path carpeta = entorno.raiz() / "config";
    const fs::path ruta = carpeta / "mimeapps.list";
    const fs::path ajeno = entorno.raiz() / "ajeno.txt";
    escribir_fichero(ajeno, "de otro");
    const std::string muerto = std::to_string(pid_terminado());
    const std::string vivo = std::to_string(::getppid());
    const std::pair<std::string, bool> casos[] = {
        {"mimeapps.list.tmp-" + muerto + "-0", false},
        {"mimeapps.list.tmp-" + muerto + "-17", false},
        {"mimeapps.list.tmp-" + vivo + "-1", true},
        {temporal_junto("mimeapps.list").string(), true},
        {"mimeapps.list.tmp-" + muerto, true},
        {"mimeapps.list.tmp-" + muerto + "-x", true},
        {"mimeapps.list.tmp-" + muerto + "-1.bak", true},
        {"otra.list.tmp-" + muerto + "-1", true},
        {"xmimeapps.list.tmp-" + muerto + "-1", true},
        {"mimeapps.list", true},
    };
    for (const auto& [nombre, queda] : casos) escribir_fichero(carpeta / nombre, "restos");
    fs::create_symlink(ajeno, carpeta / ("mimeapps.list.tmp-" + muerto + "-2"));

    limpiar_temporales_atomicos(ruta);
    for (const auto& [nombre, queda] : casos) EXPECT_EQ(fs::exists(carpeta / nombre), queda) << nombre;
    EXPECT_FALSE(fs::exists(fs::symlink_status(carpeta / ("mimeapps.list.tmp-" + muerto + "-2"))));
    EXPECT_EQ(leer_fichero(ajeno), "de otro");
    limpiar_temporales_atomicos(entorno.raiz() / "no-existe" / "config.json");
}

// The application's small files are read whole only when they are what it writes: a regular file of
// a sane size. A huge one, a FIFO (whose open would wait for a writer for ever) or a folder under
// the name are errors, found without reading them.
TEST(FicheroPequeno, SoloUnFicheroRegularQueCabe) {
    EntornoAislado entorno;
    const fs::path carpeta = entorno.raiz() / "app";
    escribir_fichero(carpeta / "justo", std::string(64, 'x'));
    escribir_fichero(carpeta / "vacio", "");
    {
        Descriptor d;
        d.fd = ::open((carpeta / "enorme").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(d.fd, 0);
        ASSERT_EQ(::ftruncate(d.fd, off_t{1} << 40), 0);  // sparse: a terabyte that takes no room
    }
    ASSERT_EQ(::mkfifo((carpeta / "tuberia").c_str(), 0600), 0);
    fs::create_directory(carpeta / "carpeta");
    fs::create_symlink(carpeta / "justo", carpeta / "enlace");

    EXPECT_EQ(leer_fichero_pequeno(carpeta / "justo", 64), std::string(64, 'x'));
    EXPECT_EQ(leer_fichero_pequeno(carpeta / "enlace", 64), std::string(64, 'x'));
    EXPECT_EQ(leer_fichero_pequeno(carpeta / "vacio"), "");
    const std::pair<const char*, std::size_t> fallos[] = {
        {"justo", 63}, {"enorme", kMaximoFicheroPequeno}, {"tuberia", kMaximoFicheroPequeno},
        {"carpeta", kMaximoFicheroPequeno}, {"no-existe", kMaximoFicheroPequeno}};
    for (const auto& [nombre, maximo] : fallos) EXPECT_FALSE(leer_fichero_pequeno(carpeta / nombre, maximo)) << nombre;
}

}  // namespace
}  // namespace quendra
