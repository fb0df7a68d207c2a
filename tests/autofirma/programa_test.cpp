// Finding the signing program's tool and running it: the candidate folders in their order, and the
// run's text, outcome and working folder.

#include <gtest/gtest.h>

#include "acciones/autofirma/programa.h"
#include "comun.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

class Busqueda : public ConEntornoAislado {
protected:
    Busqueda() {
        previas = raices_fijas_firma();
        for (const char* v : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) entorno.poner(v, std::nullopt);
        raices_fijas_firma() = {raiz("C"), raiz("D"), raiz("E")};
    }
    ~Busqueda() override { raices_fijas_firma() = previas; }
    fs::path raiz(const std::string& nombre) const { return entorno.raiz() / nombre; }
    void poner(const fs::path& ruta) const { escribir_fichero(ruta, "#!/bin/sh\n"); }
    std::vector<fs::path> previas;
};

TEST_F(Busqueda, CarpetasEnSuOrden) {
    EXPECT_EQ(buscar_autofirma(), std::nullopt);

    // Only on the second fixed root.
    const auto en_d = raiz("D") / "AutoFirma" / "AutoFirma" / kProgramaFirma;
    poner(en_d);
    EXPECT_EQ(buscar_autofirma(), en_d);

    // A folder of the program's name is not the program; the search goes on to the next candidate.
    fs::create_directories(raiz("C") / "AutoFirma" / "AutoFirma" / kProgramaFirma);
    const auto en_c = raiz("C") / "AutoFirma" / kProgramaFirma;
    poner(en_c);
    EXPECT_EQ(buscar_autofirma(), en_c);

    // The environment's folders come before the fixed roots, ProgramW6432 first; within one base the
    // doubled folder wins.
    entorno.poner("ProgramFiles", raiz("pf").string());
    poner(raiz("pf") / "AutoFirma" / kProgramaFirma);
    EXPECT_EQ(buscar_autofirma(), raiz("pf") / "AutoFirma" / kProgramaFirma);
    poner(raiz("pf") / "AutoFirma" / "AutoFirma" / kProgramaFirma);
    EXPECT_EQ(buscar_autofirma(), raiz("pf") / "AutoFirma" / "AutoFirma" / kProgramaFirma);
    entorno.poner("ProgramW6432", raiz("w64").string());
    poner(raiz("w64") / "AutoFirma" / kProgramaFirma);
    EXPECT_EQ(buscar_autofirma(), raiz("w64") / "AutoFirma" / kProgramaFirma);

    // A broken link does not count.
    entorno.poner("ProgramW6432", raiz("roto").string());
    fs::create_directories(raiz("roto") / "AutoFirma");
    fs::create_symlink(raiz("no-existe"), raiz("roto") / "AutoFirma" / kProgramaFirma);
    EXPECT_EQ(buscar_autofirma(), raiz("pf") / "AutoFirma" / "AutoFirma" / kProgramaFirma);
}

TEST_F(Busqueda, NadaRelativoALaCarpetaActual) {
    // A program planted under the current folder where an empty or relative variable, or a drive
    // root read as a relative name, would look: never found, never run.
    const auto antes = fs::current_path();
    fs::create_directories(raiz("actual"));
    fs::current_path(raiz("actual"));
    for (const std::string base : {"", "rel", "C:\\"}) {
        poner(raiz("actual") / base / "AutoFirma" / kProgramaFirma);
    }
    entorno.poner("ProgramW6432", "");
    entorno.poner("ProgramFiles", "rel");
    raices_fijas_firma() = {"C:\\", raiz("D")};
    const auto r = buscar_autofirma();
    // An absolute root still counts.
    poner(raiz("D") / "AutoFirma" / kProgramaFirma);
    const auto s = buscar_autofirma();
    fs::current_path(antes);
    EXPECT_EQ(r, std::nullopt);
    EXPECT_EQ(s, raiz("D") / "AutoFirma" / kProgramaFirma);
}

TEST_F(Busqueda, LaEjecucionDaSalidaYErroresEnOrdenDesdeLaCarpetaDelPrograma) {
    const auto programa = raiz("bin") / "prog";
    struct Caso {
        const char* nombre;
        std::string guion;
        bool exito;
        std::string texto;
    };
    const Caso casos[] = {
        {"salida y luego errores", "printf a; printf b >&2; exit 2", false, "ab"},
        {"solo errores y 0", "printf 'aviso' >&2", true, "aviso"},
        {"utf8 invalido", "printf 'a\\377b'; printf '\\300' >&2", true, "a\uFFFDb\uFFFD"},
        {"carpeta de trabajo y entrada cerrada", "cat; pwd", true, fs::canonical(entorno.raiz()).string() + "/bin\n"},
        {"mucho en ambos tubos",
         "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' s", true,
         std::string(1048576, 's') + std::string(1048576, 'e')},
    };
    for (const auto& c : casos) {
        escribir_fichero(programa, "#!/bin/sh\n" + c.guion + "\n");
        fs::permissions(programa, fs::perms::owner_all);
        const auto r = ejecutar_autofirma(programa, {});
        ASSERT_EQ(r.has_value(), c.exito) << c.nombre;
        EXPECT_EQ(c.exito ? *r : r.error(), c.texto) << c.nombre;
    }

    // A relative path is ours, not the program's folder's.
    escribir_fichero(programa, "#!/bin/sh\npwd\n");
    const auto relativa = fs::relative(programa);
    ASSERT_FALSE(relativa.is_absolute());
    const auto r = ejecutar_autofirma(relativa, {});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, fs::canonical(entorno.raiz()).string() + "/bin\n");

    // Missing, or not executable.
    EXPECT_EQ(ejecutar_autofirma(raiz("no") / kProgramaFirma, {}).error(),
              "No se pudo ejecutar AutoFirma: No such file or directory");
    fs::permissions(programa, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ejecutar_autofirma(programa, {}).error(), "No se pudo ejecutar AutoFirma: Permission denied");
}

}  // namespace
}  // namespace quendra::pruebas
