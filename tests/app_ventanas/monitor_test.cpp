// The monitor memory and the window-state file: what is read back, what is refused, what is kept.

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The corner comes back only when "maximizada" is the JSON literal true and both x and y are
// integers within the int64 range; key order and extra keys do not matter, while reals such as
// 1920.0 or 1e3, 2^63, quoted values, a missing key, an array, truncated text or an empty string
// all give nullopt.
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
    // The case's text is printed with a failure so the failing input can be seen.
    for (const auto& c : casos) EXPECT_EQ(esquina_a_restaurar(c.texto), c.esperada) << c.texto;
}

// Matching is on a monitor's exact top-left corner, not on containment: (1920, 80) lies inside the
// monitor at (1920, 0) yet finds nothing.
TEST(MonitorPrincipal, ElPrimerMonitorEnLaEsquinaEsElElegido) {
    const std::vector<std::pair<int, int>> monitores{{0, 0}, {-1920, 0}, {-1920, 0}, {1920, 0}};
    // The monitor at (-1920, 0) is listed at indices 1 and 2, and the lower index wins.
    EXPECT_EQ(monitor_en_esquina(monitores, -1920, 0), 1u);  // mirrored displays: the first listed
    EXPECT_EQ(monitor_en_esquina(monitores, 1920, 0), 3u);
    EXPECT_EQ(monitor_en_esquina(monitores, 1920, 80), std::nullopt);  // unplugged
    // A corner far outside the int range of the pairs matches nothing, and an empty list never
    // matches.
    EXPECT_EQ(monitor_en_esquina(monitores, INT64_MAX, 0), std::nullopt);
    EXPECT_EQ(monitor_en_esquina({}, 0, 0), std::nullopt);
}

// ventana_con_estado decides which labels get a saved record; restaurar_al_crear decides which of
// those are restored as they are made.
TEST(EstadoVentanas, LasVentanasQueSeColocanSolasNoSeGuardan) {
    for (const char* e : {"configuracion", "subir", "aviso", "vista-previa", "chat", ""}) {
        EXPECT_FALSE(ventana_con_estado(e)) << e;
    }
    // "chat-2" is tracked while "chat" is not, so the check looks at whole labels rather than
    // prefixes.
    for (const char* e : {"main", "actualizar", "confirmar-1", "chat-2"}) EXPECT_TRUE(ventana_con_estado(e)) << e;
    // The main window restores itself, at its own step; the other tracked ones as they are made.
    for (const char* e : {"actualizar", "confirmar-1", "chat-2"}) EXPECT_TRUE(restaurar_al_crear(e)) << e;
    // "main" is tracked but not restored on creation, and untracked labels are never restored.
    for (const char* e : {"main", "chat", "aviso", ""}) EXPECT_FALSE(restaurar_al_crear(e)) << e;
}

TEST(EstadoVentanas, ElFicheroSeLeeComoSeEscribioYSaltaLoQueNoEsUnRegistro) {
    EstadosVentanas estados;
    // The fields are x, y, ancho, alto, maximizada, visible, decoraciones and pantalla_completa,
    // matching the keys in the JSON below.
    estados["main"] = {-1840, 80, 1280, 800, true, false, true, false};
    estados["actualizar"] = {10, 20, 420, 300, false, true, false, true};
    const std::string texto = escribir_estados(estados);
    EXPECT_EQ(leer_estados(texto), estados);

    // Of five entries only "main" is complete: "sin_alto" lacks alto, "vacia" has ancho 0, "real"
    // has x 1.5, and "texto" is not an object.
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
    // Text that is not JSON, or whose top level is not an object, gives an empty map rather than
    // an error.
    EXPECT_TRUE(leer_estados("no es json").empty());
    EXPECT_TRUE(leer_estados("[]").empty());
}

TEST(EstadoVentanas, NumerosQueNoCabenONoSonEnterosNoHacenUnRegistro) {
    const auto con = [](const std::string& x, const std::string& ancho) {
        return R"({"main":{"x":)" + x + R"(,"y":0,"ancho":)" + ancho +
               R"(,"alto":600,"maximizada":false,"visible":true,"decoraciones":true,"pantalla_completa":false}})";
    };
    // INT_MIN for x and INT_MAX for ancho are the limits that still fit.
    EXPECT_EQ(leer_estados(con("-2147483648", "2147483647")).at("main").ancho, INT_MAX);
    for (const auto& [x, ancho] : std::vector<std::pair<std::string, std::string>>{
             {"0", "2147483648"}, {"0", "-800"}, {"2147483648", "800"}, {"0", "1e9"}, {"NaN", "800"},
             {"0", "Infinity"}, {"0", "18446744073709551616"}}) {
        // One bad number drops the whole record, and since "main" is the only entry the map comes
        // back empty: 2^31, a negative width, 1e9 written as an exponent, NaN, Infinity and 2^64
        // are all refused.
        EXPECT_TRUE(leer_estados(con(x, ancho)).empty()) << x << " " << ancho;
    }
}

// A saved state comes back only where a person can take hold of the window, and never larger than
// the monitor it lands on nor smaller than a usable window, whatever numbers the file holds.
TEST(EstadoVentanas, LaRestauracionCabeEnElMonitorYDejaAgarrarLaBarra) {
    // The monitor fields read as x, y, width, height, scale and whether it is the primary.
    const std::vector<MonitorFisico> uno{{0, 0, 1920, 1080, 1.0, true}};
    // The primary listed second; a 2x monitor on the right; one left of and above the origin.
    const std::vector<MonitorFisico> varios{
        {-1280, -200, 1280, 1024, 1.0, false}, {0, 0, 1920, 1080, 1.0, true}, {1920, 0, 2560, 1440, 2.0, false}};
    // Sixty-four 800x600 monitors side by side, with only the first as primary.
    std::vector<MonitorFisico> muchos;
    for (int i = 0; i < 64; ++i) muchos.push_back({i * 800, 0, 800, 600, 1.0, i == 0});
    using Par = std::optional<std::pair<int, int>>;
    // tamano and posicion are what plan_restauracion should return; nullopt means it leaves that
    // value to the system.
    const struct Caso {
        const char* nombre;
        EstadoVentana e;
        const std::vector<MonitorFisico>* monitores;
        bool redimensionable;
        Par tamano;
        Par posicion;
    } casos[] = {
        {"como se guardo", {100, 50, 1000, 700}, &uno, true, std::pair{1000, 700}, std::pair{100, 50}},
        {"enorme", {0, 0, 12000, 12000}, &uno, true, std::pair{1920, 1080}, std::pair{0, 0}},
        {"el mayor entero", {0, 0, INT_MAX, INT_MAX}, &uno, true, std::pair{1920, 1080}, std::pair{0, 0}},
        {"diminuta", {10, 10, 1, 1}, &uno, true, std::pair{320, 240}, std::pair{10, 10}},
        // One pixel of overlap is no title bar to take hold of: the system places it, on the primary.
        {"un pixel dentro por la derecha", {1919, 0, 12000, 12000}, &uno, true, std::pair{1920, 1080}, std::nullopt},
        {"un pixel dentro por abajo", {0, 1079, 800, 600}, &uno, true, std::pair{800, 600}, std::nullopt},
        {"la barra por encima del monitor", {100, -21, 800, 600}, &uno, true, std::pair{800, 600}, std::nullopt},
        {"la barra asoma", {-59, -19, 800, 600}, &uno, true, std::pair{800, 600}, std::pair{-59, -19}},
        {"monitor quitado", {20000, 20000, 12000, 900}, &uno, true, std::pair{1920, 900}, std::nullopt},
        {"esquinas extremas", {INT_MIN, INT_MAX, 800, 600}, &uno, true, std::pair{800, 600}, std::nullopt},
        {"esquina extrema opuesta", {INT_MAX, INT_MIN, 800, 600}, &uno, true, std::pair{800, 600}, std::nullopt},
        {"a la izquierda y arriba", {-1300, -210, 5000, 5000}, &varios, true, std::pair{1280, 1024},
         std::pair{-1300, -210}},
        // Physical pixels at the monitor's scale: its size and the minimum both doubled.
        {"monitor al doble", {2000, 80, 9000, 9000}, &varios, true, std::pair{1280, 720}, std::pair{2000, 80}},
        {"diminuta al doble", {2000, 80, 10, 10}, &varios, true, std::pair{320, 240}, std::pair{2000, 80}},
        {"fuera de todos, en el principal", {-5000, 0, 9000, 9000}, &varios, true, std::pair{1920, 1080}, std::nullopt},
        {"de tamano fijo", {100, 50, 12000, 12000}, &uno, false, std::nullopt, std::pair{100, 50}},
        {"sin monitores", {100, 50, 12000, 12000}, nullptr, true, std::nullopt, std::nullopt},
        {"el monitor 40 de 64", {40 * 800 + 10, 10, 5000, 5000}, &muchos, true, std::pair{800, 600},
         std::pair{40 * 800 + 10, 10}},
    };
    // A null monitor list is passed as this empty vector.
    const std::vector<MonitorFisico> ninguno;
    for (const auto& c : casos) {
        // Traced examples: at x 1919 the window overlaps by a single pixel, so posicion is dropped
        // while the size is still capped to 1920x1080. At y -21 the title bar sits above the
        // monitor and is dropped, but (-59, -19) is kept. Off every monitor, the size is measured
        // against the primary, so 12000x900 becomes 1920x900.
        const auto r = plan_restauracion(c.e, c.monitores ? *c.monitores : ninguno, c.redimensionable);
        // On the 2x monitor, 2560x1440 is halved to a cap of 1280x720. A fixed-size window gets no
        // tamano, and with no monitors neither value is given.
        EXPECT_EQ(r.tamano, c.tamano) << c.nombre;
        EXPECT_EQ(r.posicion, c.posicion) << c.nombre;
    }
}

// What else a saved state brings back: a frame only ever given back, never taken away (a window
// without one has no title bar to take hold of); maximised or full screen only a resizable window.
TEST(EstadoVentanas, LaRestauracionNuncaQuitaElMarcoNiCubreLaPantallaConUnaVentanaFija) {
    // Only the flags of the plan are checked here, on a single primary monitor.
    const std::vector<MonitorFisico> uno{{0, 0, 1920, 1080, 1.0, true}};
    const struct Caso {
        const char* nombre;
        EstadoVentana e;
        bool redimensionable;
        bool maximizar, pantalla_completa, poner_marco;
    } casos[] = {
        {"como se guarda", {100, 50, 1000, 700}, true, false, false, true},
        {"maximizada y a pantalla completa", {100, 50, 1000, 700, true, true, true, true}, true, true, true, true},
        {"sin marco", {100, 50, 1000, 700, false, true, false, false}, true, false, false, false},
        {"fija, maximizada y a pantalla completa", {100, 50, 440, 250, true, true, true, true}, false, false, false, true},
    };
    for (const auto& c : casos) {
        // A saved decoraciones of false gives poner_marco false, so a frame is never removed.
        // maximizar and pantalla_completa follow the saved flags only when the window is
        // resizable.
        const auto r = plan_restauracion(c.e, uno, c.redimensionable);
        EXPECT_EQ(r.maximizar, c.maximizar) << c.nombre;
        EXPECT_EQ(r.pantalla_completa, c.pantalla_completa) << c.nombre;
        EXPECT_EQ(r.poner_marco, c.poner_marco) << c.nombre;
    }
}

// mezclar_estado takes from nuevo only the fields named by the flags and keeps the rest from
// previo.
TEST(EstadoVentanas, UnConjuntoDeBanderasSoloCambiaLoQueNombra) {
    const EstadoVentana previo{1, 2, 300, 200, false, true, true, false};
    const EstadoVentana nuevo{9, 8, 700, 600, true, false, false, true};
    // Everything but visibility: the saved visibility stays.
    const EstadoVentana sin_visible = mezclar_estado(previo, nuevo, bandera_estado::sin_visible);
    EXPECT_EQ(sin_visible, (EstadoVentana{9, 8, 700, 600, true, true, false, true}));
    EXPECT_EQ(mezclar_estado(previo, nuevo, bandera_estado::todas), nuevo);
    // posicion takes only x and y (9, 8); size and every flag stay as in previo.
    EXPECT_EQ(mezclar_estado(previo, nuevo, bandera_estado::posicion), (EstadoVentana{9, 8, 300, 200, false, true, true, false}));
    // With no flags set, previo comes back unchanged.
    EXPECT_EQ(mezclar_estado(previo, nuevo, 0), previo);
}

}  // namespace
}  // namespace quendra
