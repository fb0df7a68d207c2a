// The monitor memory and the window-state file: what is read back, what is refused, what is kept.

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "app/ventanas/estado_ventanas.h"
#include "app/ventanas/monitor.h"

namespace quendra {
namespace {

using Esquina = std::optional<std::pair<std::int64_t, std::int64_t>>;

TEST(MonitorPrincipal, SeEscribeCompactoEnSuOrden) {
    EXPECT_EQ(escribir_monitor({true, -1920, 0}), R"({"maximizada":true,"x":-1920,"y":0})");
    EXPECT_EQ(escribir_monitor({false, 0, 0}), R"({"maximizada":false,"x":0,"y":0})");
    // What is written reads back.
    EXPECT_EQ(esquina_a_restaurar(escribir_monitor({true, 2560, -1440})), Esquina(std::pair{2560, -1440}));
}

TEST(MonitorPrincipal, SoloUnaVentanaMaximizadaConEsquinaEnteraSeRestaura) {
    const struct {
        const char* texto;
        Esquina esperada;
    } casos[] = {
        {R"({"maximizada":true,"x":-1920,"y":0})", std::pair{-1920, 0}},
        {R"({"y":80,"otra":[1],"x":1920,"maximizada":true})", std::pair{1920, 80}},
        {R"({"maximizada":true,"x":9223372036854775807,"y":-9223372036854775808})",
         std::pair{INT64_MAX, INT64_MIN}},
        {R"({"maximizada":false,"x":0,"y":0})", std::nullopt},
        {R"({"maximizada":true,"x":1920.0,"y":0})", std::nullopt},
        {R"({"maximizada":true,"x":1e3,"y":0})", std::nullopt},
        {R"({"maximizada":true,"x":9223372036854775808,"y":0})", std::nullopt},
        {R"({"maximizada":"true","x":0,"y":0})", std::nullopt},
        {R"({"maximizada":1,"x":0,"y":0})", std::nullopt},
        {R"({"maximizada":true,"x":"0","y":0})", std::nullopt},
        {R"({"maximizada":true,"x":0})", std::nullopt},
        {R"([true,0,0])", std::nullopt},
        {R"({"maximizada":true,"x":0,"y":0)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(esquina_a_restaurar(c.texto), c.esperada) << c.texto;
}

TEST(MonitorPrincipal, ElPrimerMonitorEnLaEsquinaEsElElegido) {
    const std::vector<std::pair<int, int>> monitores{{0, 0}, {-1920, 0}, {-1920, 0}, {1920, 0}};
    EXPECT_EQ(monitor_en_esquina(monitores, -1920, 0), 1u);  // mirrored displays: the first listed
    EXPECT_EQ(monitor_en_esquina(monitores, 1920, 0), 3u);
    EXPECT_EQ(monitor_en_esquina(monitores, 1920, 80), std::nullopt);  // unplugged
    EXPECT_EQ(monitor_en_esquina(monitores, INT64_MAX, 0), std::nullopt);
    EXPECT_EQ(monitor_en_esquina({}, 0, 0), std::nullopt);
}

TEST(EstadoVentanas, LasVentanasQueSeColocanSolasNoSeGuardan) {
    for (const char* e : {"configuracion", "subir", "aviso", "vista-previa", "chat", ""}) {
        EXPECT_FALSE(ventana_con_estado(e)) << e;
    }
    for (const char* e : {"main", "actualizar", "confirmar-1", "chat-2"}) EXPECT_TRUE(ventana_con_estado(e)) << e;
    // The main window restores itself, at its own step; the other tracked ones as they are made.
    for (const char* e : {"actualizar", "confirmar-1", "chat-2"}) EXPECT_TRUE(restaurar_al_crear(e)) << e;
    for (const char* e : {"main", "chat", "aviso", ""}) EXPECT_FALSE(restaurar_al_crear(e)) << e;
}

TEST(EstadoVentanas, ElFicheroSeLeeComoSeEscribioYSaltaLoQueNoEsUnRegistro) {
    EstadosVentanas estados;
    estados["main"] = {-1840, 80, 1280, 800, true, false, true, false};
    estados["actualizar"] = {10, 20, 420, 300, false, true, false, true};
    const std::string texto = escribir_estados(estados);
    EXPECT_EQ(leer_estados(texto), estados);

    const std::string mezcla =
        R"({"main":{"x":1,"y":2,"ancho":3,"alto":4,"maximizada":false,"visible":true,"decoraciones":true,)"
        R"("pantalla_completa":false},"sin_alto":{"x":1,"y":2,"ancho":3,"maximizada":false,"visible":true,)"
        R"("decoraciones":true,"pantalla_completa":false},"vacia":{"x":1,"y":2,"ancho":0,"alto":4,)"
        R"("maximizada":false,"visible":true,"decoraciones":true,"pantalla_completa":false},"real":{"x":1.5,)"
        R"("y":2,"ancho":3,"alto":4,"maximizada":false,"visible":true,"decoraciones":true,)"
        R"("pantalla_completa":false},"texto":"x"})";
    const auto leidos = leer_estados(mezcla);
    ASSERT_EQ(leidos.size(), 1u);
    EXPECT_EQ(leidos.begin()->first, "main");
    EXPECT_TRUE(leer_estados("no es json").empty());
    EXPECT_TRUE(leer_estados("[]").empty());
}

TEST(EstadoVentanas, UnConjuntoDeBanderasSoloCambiaLoQueNombra) {
    const EstadoVentana previo{1, 2, 300, 200, false, true, true, false};
    const EstadoVentana nuevo{9, 8, 700, 600, true, false, false, true};
    // Everything but visibility: the saved visibility stays.
    const EstadoVentana sin_visible = mezclar_estado(previo, nuevo, bandera_estado::sin_visible);
    EXPECT_EQ(sin_visible, (EstadoVentana{9, 8, 700, 600, true, true, false, true}));
    EXPECT_EQ(mezclar_estado(previo, nuevo, bandera_estado::todas), nuevo);
    EXPECT_EQ(mezclar_estado(previo, nuevo, bandera_estado::posicion), (EstadoVentana{9, 8, 300, 200, false, true, true, false}));
    EXPECT_EQ(mezclar_estado(previo, nuevo, 0), previo);
}

}  // namespace
}  // namespace quendra
