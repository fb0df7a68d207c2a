#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

#include "plataforma/rutas.h"
#include "soporte/entorno.h"
#include "util/arranque_log.h"

namespace quendra {
namespace {

class Rutas : public pruebas::ConEntornoAislado {};

TEST_F(Rutas, CarpetaAplicacionSigueXdg) {
    EXPECT_EQ(carpeta_aplicacion(), entorno.config() / "com.quendra.desktop");
    entorno.poner("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(carpeta_aplicacion(), entorno.home() / ".config/com.quendra.desktop");
    entorno.poner("XDG_CONFIG_HOME", "relativa/no");
    EXPECT_EQ(carpeta_aplicacion(), entorno.home() / ".config/com.quendra.desktop");
    const auto creada = asegurar_carpeta_aplicacion();
    ASSERT_TRUE(creada.has_value()) << creada.error();
    EXPECT_TRUE(std::filesystem::is_directory(*creada));
}

TEST_F(Rutas, BaseTemporalPrivada) {
    const auto base = base_temporal();
    ASSERT_TRUE(base.has_value()) << base.error();
    EXPECT_EQ(*base, entorno.temporal() / ("quendra-" + std::to_string(::getuid())));
    struct stat st {};
    ASSERT_EQ(::lstat(base->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A loose mode left by someone is tightened again.
    ::chmod(base->c_str(), 0777);
    ASSERT_TRUE(base_temporal().has_value());
    ::lstat(base->c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The expected name taken before us (a link, a file, another user's folder, as a shared /tmp
// allows): never used; a private folder of our own beside it instead, the same for the rest of the
// process, and the start-up log says so.
TEST_F(Rutas, BaseTemporalAjenaDaUnaCarpetaPropia) {
    namespace fs = std::filesystem;
    const std::string nombre = "quendra-" + std::to_string(::getuid());
    struct Caso {
        const char* nombre;
        std::function<void(const fs::path& base, const fs::path& raiz)> plantar;
    };
    std::vector<Caso> casos{
        {"enlace a una carpeta",
         [](const fs::path& base, const fs::path& raiz) {
             fs::create_directories(raiz / "destino");
             fs::create_directory_symlink(raiz / "destino", base);
         }},
        {"fichero", [](const fs::path& base, const fs::path&) { pruebas::escribir_fichero(base, "x"); }},
    };
    // Only root can give a folder to another user.
    if (::geteuid() == 0) {
        casos.push_back({"carpeta de otro usuario", [](const fs::path& base, const fs::path&) {
                             fs::create_directory(base);
                             ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
                         }});
    }
    iniciar_log(entorno.raiz() / "arranque.log");

    std::vector<fs::path> propias;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const fs::path raiz = entorno.raiz() / ("tmp-" + std::to_string(propias.size()));
        fs::create_directories(raiz);
        entorno.poner("TMPDIR", raiz.string());
        caso.plantar(raiz / nombre, raiz);
        struct stat plantado {};
        ASSERT_EQ(::lstat((raiz / nombre).c_str(), &plantado), 0);

        const auto base = base_temporal();
        ASSERT_TRUE(base.has_value()) << base.error();
        EXPECT_EQ(base->parent_path(), raiz);
        EXPECT_TRUE(base->filename().string().starts_with(nombre + "-")) << *base;
        struct stat st {};
        ASSERT_EQ(::lstat(base->c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(base_temporal(), base) << "one folder for the whole run";

        struct stat despues {};
        ASSERT_EQ(::lstat((raiz / nombre).c_str(), &despues), 0);
        EXPECT_EQ(despues.st_ino, plantado.st_ino) << "what was there is left alone";
        EXPECT_EQ(despues.st_uid, plantado.st_uid);
        propias.push_back(*base);
    }
    const std::string log = pruebas::leer_fichero(entorno.raiz() / "arranque.log");
    for (const auto& p : propias) {
        EXPECT_NE(log.find("se usa una carpeta propia: " + p.string() + "\n"), std::string::npos) << log;
    }
}

// The instance's folder is the same for every launch on this configuration, whatever its session
// gives it (a desktop's private runtime folder, an open one, a relative one or none, as under cron,
// su or ssh), and private; never the runtime folder nor the temporary base.
TEST_F(Rutas, CarpetaInstancia) {
    namespace fs = std::filesystem;
    const auto privada = [](const fs::path& c) {
        struct stat st {};
        return ::lstat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
               (st.st_mode & 0777) == 0700;
    };
    const fs::path esperada = entorno.config() / "com.quendra.desktop" / "instancia";
    const fs::path abierta = entorno.raiz() / "run-abierta";
    fs::create_directories(abierta);
    fs::permissions(abierta, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    for (const std::optional<std::string>& valor :
         {std::optional<std::string>(entorno.ejecucion().string()), std::optional<std::string>(abierta.string()),
          std::optional<std::string>("run"), std::optional<std::string>()}) {
        SCOPED_TRACE(valor.value_or("(sin valor)"));
        entorno.poner("XDG_RUNTIME_DIR", valor);
        const auto c = carpeta_instancia();
        ASSERT_TRUE(c.has_value()) << c.error();
        EXPECT_EQ(*c, esperada);
        EXPECT_TRUE(privada(*c));
    }
    EXPECT_FALSE(fs::exists(abierta / "com.quendra.desktop"));
    EXPECT_FALSE(fs::exists(entorno.ejecucion() / "com.quendra.desktop"));

    // A folder others may enter is made private again.
    fs::permissions(esperada, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(carpeta_instancia().has_value());
    EXPECT_TRUE(privada(esperada));
}

TEST_F(Rutas, CarpetasDeUsuario) {
    EXPECT_EQ(carpeta_descargas(), entorno.home() / "Downloads");
    EXPECT_EQ(carpeta_escritorio(), entorno.home() / "Desktop");
    pruebas::escribir_fichero(entorno.config() / "user-dirs.dirs",
                              "# comentario\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\nXDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n");
    EXPECT_EQ(carpeta_descargas(), entorno.home() / "Descargas");
    EXPECT_EQ(carpeta_escritorio(), entorno.home() / "Escritorio");
    pruebas::escribir_fichero(entorno.config() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/bajadas\"\n");
    EXPECT_EQ(carpeta_descargas(), std::filesystem::path("/srv/bajadas"));
    EXPECT_EQ(carpeta_escritorio(), entorno.home() / "Desktop");
}

}  // namespace
}  // namespace quendra
