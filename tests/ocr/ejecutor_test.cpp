// The OCR runner against small scripts: its failure texts, ImageMagick's surroundings (our policy, in
// place before every run, and a private PATH that finds only Ghostscript; ours untouched), and a stop
// request that ends a program that would otherwise never end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "acciones/ocr/ejecutor.h"
#include "acciones/ocr/politica_imagemagick.h"
#include "taller.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using pruebas::escribir_guion;

class EjecutorOcr : public pruebas::ConEntornoAislado {
protected:
    fs::path guion(const std::string& nombre, const std::string& cuerpo) {
        const auto ruta = entorno.raiz() / "bin" / nombre;
        escribir_guion(ruta, cuerpo);
        return ruta;
    }
};

TEST_F(EjecutorOcr, TextosDeFallo) {
    struct Caso {
        std::string cuerpo;
        std::expected<std::string, std::string> esperado;
    };
    const auto ruta = (entorno.raiz() / "bin" / "p").string();
    const Caso casos[] = {
        {"printf 'hola\\377\\n'", std::string("hola\xEF\xBF\xBD\n")},
        {"echo '  primera linea\r' >&2; echo segunda >&2; exit 1", std::unexpected("primera linea")},
        {"printf '  \\n\\t' >&2; exit 2", std::unexpected(ruta + " termino con error")},
        {"exit 3", std::unexpected(ruta + " termino con error")},
        // A crash tells itself apart by its signal.
        {"kill -9 $$", std::unexpected(ruta + " termino con error (senal 9)")},
        {"kill -11 $$", std::unexpected(ruta + " termino con error (senal 11)")},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(ejecutar_con_ghostscript(guion("p", c.cuerpo), {}, std::nullopt), c.esperado) << c.cuerpo;
    }
    const auto falta = ejecutar_con_ghostscript(entorno.raiz() / "no-existe", {}, std::nullopt);
    ASSERT_FALSE(falta);
    EXPECT_TRUE(falta.error().starts_with("no se pudo ejecutar " + (entorno.raiz() / "no-existe").string() + ": "))
        << falta.error();
}

// With a bound on its folder a run never makes the folder hold more: a file that would pass what is
// left cannot be written, many files that together pass it end the run, and a folder already full
// runs nothing. Each says so; a run within the bound is not touched.
TEST_F(EjecutorOcr, LaCarpetaAcotadaNoPasaDeSuLimite) {
    const auto carpeta = entorno.raiz() / "llamada";
    fs::create_directories(carpeta);
    constexpr std::uint64_t kLimite = 8 << 20;
    const LugarHerramienta lugar{carpeta, {}, kLimite};
    const auto fallo = std::unexpected(fallo_temporales(kLimite));
    const auto marca = entorno.raiz() / "siguio";
    struct Caso {
        std::string cuerpo;
        std::expected<std::string, std::string> esperado;
    };
    const Caso casos[] = {
        {"head -c 1048576 /dev/zero > uno; echo hecho", std::string("hecho\n")},
        // One file past the room: the write fails at it and the writer is ended by SIGXFSZ.
        {"exec head -c 16777216 /dev/zero > grande", fallo},
        {"head -c 16777216 /dev/zero > grande; exit 0", fallo},
        // Many files within the room each: the run is ended once they pass it together.
        {"i=0; while [ $i -lt 64 ]; do head -c 1048576 /dev/zero > f$i; i=$((i+1)); sleep 0.02; done; "
         "echo siguio > '" + marca.string() + "'",
         fallo},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(ejecutar_con_ghostscript(guion("p", c.cuerpo), {}, std::nullopt, lugar), c.esperado) << c.cuerpo;
        EXPECT_LE(bytes_en_carpeta(carpeta), kLimite + (std::uint64_t{2} << 20)) << c.cuerpo;
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
    }
    EXPECT_FALSE(fs::exists(marca));
    // A program it started met the limit and its file went, with only a failure told (as Ghostscript
    // under convert): known by what the run wrote, where the file system counts it.
    OrdenPrograma sonda;
    sonda.programa = "/bin/sh";
    sonda.argumentos = {"-c", "head -c 1048576 /dev/zero > '" + (carpeta / "sonda").string() + "'"};
    const auto contado = ejecutar_programa(sonda);
    fs::remove(carpeta / "sonda");
    if (contado && contado->bytes_escritos > 0) {
        EXPECT_EQ(ejecutar_con_ghostscript(guion("p", "sh -c 'head -c 16777216 /dev/zero > grande'; rm -f grande; "
                                                      "echo 'fallo del delegado' >&2; exit 1"),
                                           {}, std::nullopt, lugar),
                  fallo);
    }
    pruebas::escribir_fichero(carpeta / "lleno", std::string(kLimite, 'x'));
    EXPECT_EQ(ejecutar_con_ghostscript(guion("p", "echo siguio > '" + marca.string() + "'"), {}, std::nullopt, lugar),
              fallo);
    EXPECT_FALSE(fs::exists(marca));
}

// A convert run ended at the folder's bound (or at its time limit, or by a stop) leaves ImageMagick's
// temporary files behind: they go with the run, so the call's next run finds the room it had.
TEST_F(EjecutorOcr, LosTemporalesDeUnConvertTerminadoNoOcupanLaCarpeta) {
    const auto carpeta = entorno.raiz() / "llamada";
    fs::create_directories(carpeta);
    constexpr std::uint64_t kLimite = 8 << 20;
    const LugarHerramienta lugar{carpeta, {}, kLimite};
    const EntornoImagemagick propio{entorno.raiz() / "politica", entorno.raiz() / "programas", carpeta};
    pruebas::escribir_fichero(carpeta / "pagina_1.png", "de una corrida anterior");
    const auto convert = guion("convert", "/usr/bin/head -c 5242880 /dev/zero > magick-pagina; /bin/sleep 0.1; "
                                          "/usr/bin/head -c 5242880 /dev/zero > magick-cache; /bin/sleep 30");
    EXPECT_EQ(ejecutar_con_ghostscript(convert, {}, propio, lugar), std::unexpected(fallo_temporales(kLimite)));
    const auto lento = guion("lento", "/usr/bin/head -c 1048576 /dev/zero > magick-pagina; /bin/sleep 30");
    EXPECT_EQ(ejecutar_con_ghostscript(lento, {}, propio, lugar, {}, std::chrono::milliseconds(300)),
              std::unexpected(lento.string() + " no termino en 0 s"));
    std::vector<std::string> quedan;
    for (const auto& e : fs::directory_iterator(carpeta)) quedan.push_back(e.path().filename().string());
    EXPECT_EQ(quedan, std::vector<std::string>{"pagina_1.png"});
    const auto bien = guion("bien", "/usr/bin/head -c 4194304 /dev/zero > zona_1.png; echo hecho");
    EXPECT_EQ(ejecutar_con_ghostscript(bien, {}, propio, lugar), std::string("hecho\n"));
}

// convert (and the Ghostscript it starts) reads policy files under the home and XDG_CONFIG_HOME after
// ours, and puts its temporary files where ImageMagick's variables or TMPDIR say: the home and TMPDIR
// are the call's folder, and the others are gone (not empty).
TEST_F(EjecutorOcr, ArgumentosTalCualYEntornoDeImageMagick) {
    entorno.poner("PATH", "/usr/bin::/bin:");
    entorno.poner("MAGICK_CONFIGURE_PATH", "/etc/otra");
    entorno.poner("MAGICK_TEMPORARY_PATH", "/tmp/otra");
    entorno.poner("MAGICK_TMPDIR", "/tmp/otra");
    entorno.poner("TMPDIR", "/tmp/nuestra");
    const auto p = guion("p", "for a; do printf '[%s]' \"$a\"; done\n"
                              "for v in PATH MAGICK_CONFIGURE_PATH HOME TMPDIR XDG_CONFIG_HOME MAGICK_TEMPORARY_PATH "
                              "MAGICK_TMPDIR; do eval \"printf '\\n%s' \\\"\\${$v-ausente}\\\"\"; done");
    const EntornoImagemagick propio{entorno.raiz() / "politica", entorno.raiz() / "programas",
                                    entorno.raiz() / "llamada"};
    const auto llamada = propio.llamada.string();
    EXPECT_EQ(ejecutar_con_ghostscript(p, {"a b", "", "$HOME", "*"}, propio),
              "[a b][][$HOME][*]\n" + propio.programas.string() + "\n" + propio.configuracion.string() + "\n" +
                  llamada + "\n" + llamada + "\nausente\nausente\nausente");
    // Tesseract's runs keep ours.
    EXPECT_EQ(ejecutar_con_ghostscript(p, {}, std::nullopt),
              "\n/usr/bin::/bin:\n/etc/otra\n" + entorno.home().string() + "\n/tmp/nuestra\n" +
                  entorno.config().string() + "\n/tmp/otra\n/tmp/otra");
    EXPECT_STREQ(std::getenv("PATH"), "/usr/bin::/bin:");
    EXPECT_STREQ(std::getenv("XDG_CONFIG_HOME"), entorno.config().c_str());
}

// Our policy file is put in place before each run: written when missing, written again when it was
// changed or replaced by a link; refused, with the reason, where it cannot be put or where its folder
// could not stand in MAGICK_CONFIGURE_PATH.
TEST_F(EjecutorOcr, PoliticaPropiaEnSuSitio) {
    const auto carpeta = entorno.config() / "com.quendra.desktop" / "imagemagick";
    const auto politica = carpeta / "policy.xml";
    EXPECT_EQ(ruta_politica_imagemagick(), politica);
    EXPECT_EQ(asegurar_politica_imagemagick(), carpeta);
    EXPECT_EQ(pruebas::leer_fichero(politica), politica_imagemagick());
    pruebas::escribir_fichero(politica, "<policymap/>");
    EXPECT_EQ(asegurar_politica_imagemagick(), carpeta);
    EXPECT_EQ(pruebas::leer_fichero(politica), politica_imagemagick());
    const auto otra = entorno.raiz() / "otra.xml";
    pruebas::escribir_fichero(otra, politica_imagemagick());
    fs::remove(politica);
    fs::create_symlink(otra, politica);
    EXPECT_EQ(asegurar_politica_imagemagick(), carpeta);
    EXPECT_FALSE(fs::is_symlink(politica));
    EXPECT_EQ(pruebas::leer_fichero(politica), politica_imagemagick());

    fs::remove_all(carpeta);
    pruebas::escribir_fichero(carpeta, "no es una carpeta");
    auto r = asegurar_politica_imagemagick();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("no se pudo poner la politica de ImageMagick en " + politica.string() + ": "))
        << r.error();
    const auto con_dos_puntos = entorno.raiz() / "a:b";
    entorno.poner("XDG_CONFIG_HOME", con_dos_puntos.string());
    r = asegurar_politica_imagemagick();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no se pudo poner la politica de ImageMagick en " +
                             (con_dos_puntos / "com.quendra.desktop" / "imagemagick" / "policy.xml").string() +
                             ": la ruta " + (con_dos_puntos / "com.quendra.desktop" / "imagemagick").string() +
                             " contiene \":\"");
    EXPECT_FALSE(fs::exists(con_dos_puntos));
}

// convert's PATH is one private folder in the call's folder holding only a link named as the
// Ghostscript program found, or nothing at all: never our PATH, never unset, never empty.
TEST_F(EjecutorOcr, PathPrivadoSoloConGhostscript) {
    const auto gs = entorno.raiz() / "gs";
    escribir_guion(gs / "gs", "exit 0");
    escribir_guion(gs / "convert", "exit 0");
    const auto vacia = entorno.raiz() / "vacia";
    fs::create_directories(vacia);
    struct Caso {
        std::optional<fs::path> carpeta_gs;
        std::vector<std::string> enlaces;
    };
    const Caso casos[] = {{gs, {"gs"}}, {vacia, {}}, {std::nullopt, {}}};
    int n = 0;
    for (const auto& c : casos) {
        const auto llamada = entorno.raiz() / ("llamada-" + std::to_string(n++));
        fs::create_directories(llamada);
        const auto programas = asegurar_programas_imagemagick(llamada, c.carpeta_gs);
        ASSERT_TRUE(programas) << programas.error();
        EXPECT_EQ(*programas, llamada / "programas");
        std::vector<std::string> hay;
        for (const auto& e : fs::directory_iterator(*programas)) {
            hay.push_back(e.path().filename().string());
            EXPECT_TRUE(fs::is_symlink(e.symlink_status()));
            EXPECT_EQ(fs::read_symlink(e.path()), gs / "gs");
        }
        EXPECT_EQ(hay, c.enlaces);
        // A second run of the same call finds it made.
        EXPECT_EQ(asegurar_programas_imagemagick(llamada, c.carpeta_gs), programas);
    }
    const auto raro = entorno.raiz() / "lla:mada";
    fs::create_directories(raro);
    EXPECT_EQ(asegurar_programas_imagemagick(raro, gs),
              std::unexpected("no se pudo preparar el PATH de ImageMagick: la ruta " + raro.string() + " contiene \":\""));
    EXPECT_FALSE(fs::exists(raro / "programas"));
}

TEST_F(EjecutorOcr, UnaParadaTerminaElPrograma) {
    const auto llegada = entorno.raiz() / "llegada";
    const auto puerta = entorno.raiz() / "puerta";
    ASSERT_EQ(::mkfifo(llegada.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(puerta.c_str(), 0600), 0);
    // It says it has started, then waits on a pipe nobody ever writes to.
    const auto p = guion("p", "echo dentro > '" + llegada.string() + "'; read x < '" + puerta.string() + "'");
    const auto carpeta = entorno.raiz() / "llamada";
    fs::create_directories(carpeta);
    // In any folder, and in one whose bound is watched while the program runs.
    for (const LugarHerramienta& lugar : {LugarHerramienta{}, LugarHerramienta{carpeta, {}, 8 << 20}}) {
        std::stop_source parada;
        std::expected<std::string, std::string> r;
        std::thread hilo([&] { r = ejecutar_con_ghostscript(p, {}, std::nullopt, lugar, parada.get_token()); });
        {
            std::ifstream aviso(llegada);
            std::string linea;
            std::getline(aviso, linea);
            EXPECT_EQ(linea, "dentro");
        }
        parada.request_stop();
        hilo.join();
        EXPECT_EQ(r, std::unexpected(std::string(kEjecucionCancelada)));
    }
}

}  // namespace
}  // namespace quendra
