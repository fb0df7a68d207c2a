// The autostart entry on Linux, the tray's check mark that follows it, and atomic writing.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>

#include "acciones/configuracion/configuracion.h"
#include "comun.h"
#include "plataforma/autoinicio.h"
#include "plataforma/ficheros.h"
#include "plataforma/linux/escritorio.h"
#include "soporte/apagon.h"

namespace quendra {
namespace {

class Autoinicio : public pruebas::ConEntornoAislado {};

TEST_F(Autoinicio, EntradaDeEscritorio) {
    const auto fichero = entorno.config() / "autostart" / "com.quendra.desktop.desktop";
    EXPECT_EQ(fichero_autoinicio(), fichero);
    EXPECT_EQ(autoinicio_activo(), false);
    ASSERT_TRUE(desactivar_autoinicio().has_value());  // nothing to remove is fine

    ASSERT_TRUE(activar_autoinicio().has_value());
    EXPECT_EQ(autoinicio_activo(), true);
    const auto texto = pruebas::leer_fichero(fichero);
    EXPECT_TRUE(texto.starts_with("[Desktop Entry]\n")) << texto;
    // The session starts the launcher beside the program, never the program itself.
    const auto propio = std::filesystem::read_symlink("/proc/self/exe");
    const auto exec = valor_exec_escritorio(propio.parent_path() / "quendra-link");
    ASSERT_TRUE(exec.has_value());
    EXPECT_NE(texto.find("\nExec=" + *exec + "\n"), std::string::npos) << texto;
    EXPECT_EQ(texto.find(propio.filename().string()), std::string::npos) << texto;
    EXPECT_NE(texto.find("\nType=Application\n"), std::string::npos) << texto;

    ASSERT_TRUE(desactivar_autoinicio().has_value());
    EXPECT_FALSE(std::filesystem::exists(fichero));
    EXPECT_EQ(autoinicio_activo(), false);
}

TEST_F(Autoinicio, EntradasApagadasPorOtros) {
    const auto fichero = fichero_autoinicio();
    const std::pair<std::string, bool> casos[] = {
        {"[Desktop Entry]\nType=Application\nExec=x\n", true},
        {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=x\n[Desktop Action y]\nHidden=true\n", true},
    };
    for (const auto& [texto, activo] : casos) {
        SCOPED_TRACE(texto);
        pruebas::escribir_fichero(fichero, texto);
        EXPECT_EQ(autoinicio_activo(), activo);
    }
}

// Turning the start at login off is the entry's removal: a power cut must not bring it back, or the
// application would start at the next login (and the tray show it on) against the person's choice.
TEST_F(Autoinicio, UnCorteDeCorrienteNoDeshaceLoElegido) {
    if (const auto motivo = pruebas::DiscoApagable::no_disponible()) GTEST_SKIP() << "no loop image here: " << *motivo;
    pruebas::DiscoApagable disco(entorno.raiz(), 32);
    ASSERT_TRUE(disco.listo());
    entorno.poner("XDG_CONFIG_HOME", (disco.raiz() / "config").string());
    struct Caso {
        const char* nombre;
        std::function<std::expected<void, std::string>()> paso;
        bool activo;
    };
    const Caso casos[] = {
        {"activado", activar_autoinicio, true},
        {"desactivado", desactivar_autoinicio, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // The other choice first, long enough on the disk that a cut cannot take it back.
        ASSERT_TRUE(c.activo ? desactivar_autoinicio() : activar_autoinicio());
        ::sync();
        ASSERT_TRUE(c.paso());
        std::string error;
        ASSERT_TRUE(disco.cortar(&error)) << error;
        EXPECT_EQ(autoinicio_activo().value_or(!c.activo), c.activo);
    }
}

TEST(ExecEscritorio, Entrecomillado) {
    const std::pair<std::string, std::string> casos[] = {
        {"/usr/bin/quendra-link", R"("/usr/bin/quendra-link")"},
        {"/opt/Mi programa/quendra-link", R"("/opt/Mi programa/quendra-link")"},
        {"/opt/100%/q", R"("/opt/100%%/q")"},
        {"/opt/a\"b/q", R"("/opt/a\\"b/q")"},
        {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
        {"/opt/a\\b/q", R"("/opt/a\\\\b/q")"},
    };
    for (const auto& [ruta, exec] : casos) {
        EXPECT_EQ(valor_exec_escritorio(ruta), exec) << ruta;
    }
    EXPECT_FALSE(valor_exec_escritorio("/opt/a\nb/q").has_value());
}

TEST_F(Autoinicio, MarcaDeLaBandejaSigueAlSistema) {
    std::vector<bool> marcas;
    auto marcar = [&](bool m) { marcas.push_back(m); };
    aplicar_autoinicio(true, marcar);
    aplicar_autoinicio(false, marcar);
    EXPECT_EQ(marcas, (std::vector<bool>{true, false}));

    // The entry cannot be written and its state cannot be read: the mark takes what was asked.
    std::filesystem::remove_all(entorno.config() / "autostart");
    pruebas::escribir_fichero(entorno.config() / "autostart", "no soy una carpeta");
    marcas.clear();
    aplicar_autoinicio(true, marcar);
    EXPECT_EQ(marcas, std::vector<bool>{true});
    EXPECT_FALSE(autoinicio_activo().has_value());
}

class EscrituraAtomica : public pruebas::ConEntornoAislado {};

TEST_F(EscrituraAtomica, SustituyeOFallaSinRastro) {
    const auto destino = entorno.raiz() / "f.txt";
    ASSERT_TRUE(escribir_fichero_atomico(destino, "uno").has_value());
    ASSERT_TRUE(escribir_fichero_atomico(destino, "dos").has_value());
    EXPECT_EQ(pruebas::leer_fichero(destino), "dos");
    // Target folder missing: the system's text, nothing created.
    const auto r = escribir_fichero_atomico(entorno.raiz() / "no" / "f.txt", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::strerror(ENOENT));
}

}  // namespace
}  // namespace quendra
