// The OCR runner against small scripts: its failure texts, Ghostscript's folder first on the child's
// PATH (ours untouched), and a stop request that ends a program that would otherwise never end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "acciones/ocr/ejecutor.h"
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
        {"kill -9 $$", std::unexpected(ruta + " termino con error")},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(ejecutar_con_ghostscript(guion("p", c.cuerpo), {}, std::nullopt), c.esperado) << c.cuerpo;
    }
    const auto falta = ejecutar_con_ghostscript(entorno.raiz() / "no-existe", {}, std::nullopt);
    ASSERT_FALSE(falta);
    EXPECT_TRUE(falta.error().starts_with("no se pudo ejecutar " + (entorno.raiz() / "no-existe").string() + ": "))
        << falta.error();
}

TEST_F(EjecutorOcr, ArgumentosTalCualYCarpetaDeGhostscriptPrimeroEnElPath) {
    entorno.poner("PATH", "/usr/bin::/bin:");
    const auto gs = entorno.raiz() / "gs";
    fs::create_directories(gs);
    const auto p = guion("p", "for a; do printf '[%s]' \"$a\"; done; printf '\\n%s' \"$PATH\"");
    EXPECT_EQ(ejecutar_con_ghostscript(p, {"a b", "", "$HOME", "*"}, gs),
              "[a b][][$HOME][*]\n" + gs.string() + ":/usr/bin:/bin");
    EXPECT_EQ(ejecutar_con_ghostscript(p, {}, std::nullopt), "\n/usr/bin::/bin:");
    // A folder that cannot stand in a PATH leaves the child ours.
    const auto raro = entorno.raiz() / "g:s";
    fs::create_directories(raro);
    EXPECT_EQ(ejecutar_con_ghostscript(p, {}, raro), "\n/usr/bin::/bin:");
    EXPECT_STREQ(std::getenv("PATH"), "/usr/bin::/bin:");
}

TEST_F(EjecutorOcr, UnaParadaTerminaElPrograma) {
    const auto llegada = entorno.raiz() / "llegada";
    const auto puerta = entorno.raiz() / "puerta";
    ASSERT_EQ(::mkfifo(llegada.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(puerta.c_str(), 0600), 0);
    // It says it has started, then waits on a pipe nobody ever writes to.
    const auto p = guion("p", "echo dentro > '" + llegada.string() + "'; read x < '" + puerta.string() + "'");
    std::stop_source parada;
    std::expected<std::string, std::string> r;
    std::thread hilo([&] { r = ejecutar_con_ghostscript(p, {}, std::nullopt, {}, parada.get_token()); });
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

}  // namespace
}  // namespace quendra
