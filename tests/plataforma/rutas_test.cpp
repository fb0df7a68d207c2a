#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "plataforma/rutas.h"
#include "soporte/entorno.h"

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

TEST_F(Rutas, BaseTemporalNuncaUnEnlace) {
    const auto destino = entorno.raiz() / "ajena";
    std::filesystem::create_directories(destino);
    std::filesystem::create_directory_symlink(destino,
                                              entorno.temporal() / ("quendra-" + std::to_string(::getuid())));
    const auto base = base_temporal();
    ASSERT_FALSE(base.has_value());
    EXPECT_NE(base.error().find("no es una carpeta"), std::string::npos);
}

TEST_F(Rutas, CarpetaDescargas) {
    EXPECT_EQ(carpeta_descargas(), entorno.home() / "Downloads");
    pruebas::escribir_fichero(entorno.config() / "user-dirs.dirs",
                              "# comentario\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\nXDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n");
    EXPECT_EQ(carpeta_descargas(), entorno.home() / "Descargas");
    pruebas::escribir_fichero(entorno.config() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/bajadas\"\n");
    EXPECT_EQ(carpeta_descargas(), std::filesystem::path("/srv/bajadas"));
}

}  // namespace
}  // namespace quendra
