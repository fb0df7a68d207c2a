#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "plataforma/uso.h"
#include "soporte/guion.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using pruebas::Guion;

fs::path fichero_nuevo(const std::string& nombre) {
    const auto dir = fs::path(::testing::TempDir()) / ("uso-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto ruta = dir / nombre;
    std::ofstream(ruta) << "contenido";
    return ruta;
}

bool retenido(const fs::path& ruta) {
    const auto r = fichero_retenido(ruta);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r.value_or(false);
}

// A child holds the file on a descriptor, lets it go on request, and a second one ends while
// holding it: only the holding moments count, matched on the file itself, not on its name.
TEST(FicheroRetenido, ProcesosHijosQueAbrenCierranYTerminan) {
    const auto ruta = fichero_nuevo("informe.odt");
    const auto otro = fichero_nuevo("otro.odt");
    EXPECT_FALSE(retenido(ruta));

    Guion cierra("exec 3<\"$1\"; echo abierto; read x; exec 3<&-; echo cerrado; read y", {ruta.string()});
    ASSERT_EQ(cierra.leer_linea(), "abierto");
    EXPECT_TRUE(retenido(ruta));
    EXPECT_FALSE(retenido(otro));
    cierra.escribir_linea("");
    ASSERT_EQ(cierra.leer_linea(), "cerrado");
    EXPECT_FALSE(retenido(ruta));

    // Reached through another name (a hard link), it is still the same file.
    const auto enlace = ruta.parent_path() / "enlace.odt";
    fs::create_hard_link(ruta, enlace);
    Guion termina("exec 3<\"$1\"; echo abierto; read x", {enlace.string()});
    ASSERT_EQ(termina.leer_linea(), "abierto");
    EXPECT_TRUE(retenido(ruta));
    termina.cerrar_entrada();
    termina.recoger();
    EXPECT_FALSE(retenido(ruta));
}

// Our own descriptors are not a program using the document; an office suite's lock file beside it
// is; a file that is not there is held by nobody.
TEST(FicheroRetenido, ProcesoPropioCerrojoYFicheroAusente) {
    const auto ruta = fichero_nuevo("carta.docx");
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(retenido(ruta));
    ::close(fd);

    const auto cerrojo = ruta.parent_path() / ".~lock.carta.docx#";
    std::ofstream(cerrojo) << "usuario,maquina;";
    EXPECT_TRUE(retenido(ruta));
    fs::remove(cerrojo);
    // Another document's lock file says nothing of this one.
    std::ofstream(ruta.parent_path() / ".~lock.carta.doc#") << "x";
    EXPECT_FALSE(retenido(ruta));

    EXPECT_FALSE(retenido(ruta.parent_path() / "no-existe.docx"));
    // A name so long that no lock file can stand beside it: its absence is sure.
    EXPECT_FALSE(retenido(fichero_nuevo(std::string(245, 'n') + ".docx")));
}

TEST(ProcesoVivo, VivoTerminadoSinRecogerYRecogido) {
    Guion g("read x");
    ASSERT_GT(g.pid(), 0);
    const auto pid = static_cast<std::uint32_t>(g.pid());
    EXPECT_TRUE(proceso_vivo(pid));
    g.cerrar_entrada();
    g.esperar_fin_sin_recoger();
    EXPECT_FALSE(proceso_vivo(pid));
    g.recoger();
    EXPECT_FALSE(proceso_vivo(pid));
    EXPECT_FALSE(proceso_vivo(0));
    EXPECT_TRUE(proceso_vivo(static_cast<std::uint32_t>(::getpid())));
}

// Without a display there is no window list to read, which is not the same as an empty one.
TEST(VentanasTituladas, SinPantallaNoHayLista) {
    const char* antes = std::getenv("DISPLAY");
    const std::optional<std::string> previo = antes ? std::optional<std::string>(antes) : std::nullopt;
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(ventanas_tituladas().has_value());
    ::setenv("DISPLAY", ":4711", 1);  // no server there
    EXPECT_FALSE(ventanas_tituladas().has_value());
    if (previo)
        ::setenv("DISPLAY", previo->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace quendra
