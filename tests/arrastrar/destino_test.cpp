// The folder under the pointer without a display: which windows name a folder, and what is
// remembered for the download queue.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/arrastrar/destino.h"
#include "acciones/bajar/cuerpos.h"
#include "acciones/ultimo_destino.h"
#include "plataforma/linux/puntero_x11.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using x11::VentanaBajoPuntero;

class Destino : public ConEntornoAislado {
protected:
    Destino() {
        fs::create_directories(carpeta);
        fs::create_directories(escritorio);
    }
    // Its name ends in " - Thunar" on purpose: a title equal to this path reads either as this
    // folder whole or as the folder raiz/Documentos followed by the program's name, and the
    // "ambigua" case requires that such a title give null.
    fs::path carpeta = entorno.raiz() / "Documentos - Thunar";
    // The constructor creates both folders, so existence checks on them pass in every test.
    fs::path escritorio = entorno.home() / "Escritorio";
};

TEST_F(Destino, QueVentanasNombranUnaCarpeta) {
    // The existence check is passed in, and here it asks the real filesystem, so "ruta
    // inexistente" fails because docs + "/nada" is never created.
    const auto es_carpeta = [](const fs::path& p) { return fs::is_directory(p); };
    const std::string docs = (entorno.raiz() / "Documentos").string();
    fs::create_directories(docs);
    const std::string informes = (entorno.raiz() / "Informes").string();
    fs::create_directories(informes);
    const std::string ambos = carpeta.string();  // names a folder whole and without " - Thunar"
    struct Caso {
        const char* nombre;
        VentanaBajoPuntero ventana;
        std::optional<fs::path> carpeta;
    };
    // The rows trace the rules. A desktop window (first flag true) gives escritorio whatever its
    // class or title. Any other window needs a file manager's class, so "XTerm" and an empty class
    // give null. Its title must also be an absolute, existing folder, alone or followed by " - "
    // or " — " and the program's name, case aside. "Thunar" with " - Nemo" gives null.
    const std::vector<Caso> casos = {
        {"escritorio", {true, "", ""}, escritorio},
        {"escritorio con titulo", {true, "Thunar", docs}, escritorio},
        {"gestor con la ruta por titulo", {false, "Thunar", docs}, docs},
        {"clase en minusculas", {false, "nemo", docs}, docs},
        {"ruta y nombre del programa", {false, "Thunar", informes + " - Thunar"}, informes},
        {"ruta y raya larga", {false, "dolphin", informes + " \u2014 Dolphin"}, informes},
        {"ruta y nombre de otro programa", {false, "Thunar", informes + " - Nemo"}, std::nullopt},
        {"ambigua", {false, "Thunar", ambos}, std::nullopt},
        {"solo el nombre", {false, "Thunar", "Documentos"}, std::nullopt},
        {"ruta inexistente", {false, "Thunar", docs + "/nada"}, std::nullopt},
        {"ruta relativa", {false, "Thunar", "Documentos/"}, std::nullopt},
        {"otro programa con una ruta", {false, "XTerm", docs}, std::nullopt},
        {"sin clase", {false, "", docs}, std::nullopt},
    };
    for (const auto& c : casos) {
        // Labels any failure with the row's name, since all rows share one EXPECT.
        SCOPED_TRACE(c.nombre);
        EXPECT_EQ(x11::carpeta_de_ventana(c.ventana, escritorio, es_carpeta), c.carpeta);
    }
}

TEST_F(Destino, SoloUnaCarpetaExistenteSeRecuerdaYCaducaTrasMilSetecientosNoventaYNueve) {
    using std::chrono::seconds;
    const auto t0 = std::chrono::steady_clock::now();
    // An existing directory is returned as a string and remembered together with the instant
    // passed in, here t0.
    EXPECT_EQ(destino_bajo_cursor([&] { return std::optional<fs::path>(carpeta); }, t0), carpeta.string());
    // Nothing under the pointer, or a folder that is gone: null, and the remembered one stays.
    EXPECT_EQ(destino_bajo_cursor([] { return std::optional<fs::path>(); }, t0 + seconds(5)), std::nullopt);
    // A missing path gives null, and so does a regular file.
    EXPECT_EQ(destino_bajo_cursor([&] { return std::optional<fs::path>(entorno.raiz() / "no-existe"); }, t0 + seconds(6)),
              std::nullopt);
    escribir_fichero(entorno.raiz() / "f.txt", "x");
    EXPECT_EQ(destino_bajo_cursor([&] { return std::optional<fs::path>(entorno.raiz() / "f.txt"); }, t0 + seconds(7)),
              std::nullopt);

    // A reference to the shared record that destino_bajo_cursor writes and that admite checks
    // against a path and an instant.
    const auto& u = ultimo_destino();
    // The record admits its path for less than 1800 s: 1799.999 s after t0 passes, 1800 s does
    // not.
    EXPECT_TRUE(u.admite(carpeta.string(), t0 + seconds(1799)));
    EXPECT_TRUE(u.admite(carpeta.string(), t0 + seconds(1799) + std::chrono::milliseconds(999)));
    EXPECT_FALSE(u.admite(carpeta.string(), t0 + seconds(1800)));
    // Paths are compared as exact strings, so a trailing slash is refused.
    EXPECT_FALSE(u.admite(carpeta.string() + "/", t0 + seconds(1)));
    EXPECT_FALSE(u.admite((entorno.raiz() / "no-existe").string(), t0 + seconds(7)));

    // A newer answer replaces it, with its own instant.
    EXPECT_EQ(destino_bajo_cursor([&] { return std::optional<fs::path>(escritorio); }, t0 + seconds(1000)),
              escritorio.string());
    // The record was replaced at t0+1000, so the old folder is refused, and the new one holds
    // until 1000+1799 = t0+2799.
    EXPECT_FALSE(u.admite(carpeta.string(), t0 + seconds(1001)));
    EXPECT_TRUE(u.admite(escritorio.string(), t0 + seconds(2799)));
}

TEST_F(Destino, UnaDescargaSoloVaAUnaCarpetaSenaladaHaceMenosDeMilOchocientosSegundos) {
    using std::chrono::seconds;
    AplicacionPrueba app(entorno.config() / "com.quendra.desktop");
    // The user's configured server, the one the downloads name.
    escribir_fichero(app.carpeta_aplicacion() / "config.json", R"({"servidor":"https://a.example/"})");
    // Records carpeta as if it had been pointed at `hace` ago; the ASSERT ends only this lambda on
    // failure.
    const auto apuntar = [&](std::chrono::steady_clock::duration hace) {
        ASSERT_EQ(destino_bajo_cursor([&] { return std::optional<fs::path>(carpeta); },
                                      std::chrono::steady_clock::now() - hace),
                  carpeta.string());
    };
    // Exactly 1800 s old is past the limit, so the download is refused.
    apuntar(seconds(1800));
    const auto vieja = bajada_crear(app, carpeta.string(), "https://a.example", "t", 0);
    ASSERT_FALSE(vieja.has_value());
    EXPECT_EQ(vieja.error(), "destino no valido");

    // 1790 s leaves ten seconds of margin for the test's own run time.
    apuntar(seconds(1790));
    const auto reciente = bajada_crear(app, carpeta.string(), "https://a.example", "t", 0);
    EXPECT_TRUE(reciente.has_value()) << reciente.error();
    // Only the most recently pointed folder is admitted, and that is carpeta, so escritorio is
    // refused.
    const auto otra = bajada_crear(app, escritorio.string(), "https://a.example", "t", 0);
    ASSERT_FALSE(otra.has_value());
    EXPECT_EQ(otra.error(), "destino no valido");
}

}  // namespace
}  // namespace quendra::pruebas
