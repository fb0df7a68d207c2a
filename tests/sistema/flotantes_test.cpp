// The floating windows (preview, chat) without a display: placement and saving as tables over fake
// monitor lists, the page address, and the commands over a recording double of the window side.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "acciones/chat_ventana/chat_ventana.h"
#include "acciones/vista_previa/flotante.h"
#include "acciones/vista_previa/vista_previa.h"
#include "registros/json.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"
#include "util/arranque_log.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

// One 1920x1080 monitor at the origin with scale 1.0; the cases below clamp sizes to it and test
// its right and bottom edges.
const std::vector<MonitorFisico> kUnMonitor{{0, 0, 1920, 1080, 1.0}};
// A second monitor to the right of the first, starting at x 1920 with scale 2.0, so a case can
// check that the scale of the monitor actually hit is the one returned.
const std::vector<MonitorFisico> kDosMonitores{{0, 0, 1920, 1080, 1.0}, {1920, 0, 2560, 1440, 2.0}};
// The first monitor sits left of and above the origin, spanning x -1280 to 0 and y -200 to 824, so
// negative positions must still find a monitor.
const std::vector<MonitorFisico> kIzquierda{{-1280, -200, 1280, 1024, 1.0}, {0, 0, 1920, 1080, 1.0}};

// Builds an Estado from just the geometry fields; `pin` keeps its default, which the expected
// values below rely on.
Estado estado(std::optional<int> x, std::optional<int> y, std::optional<unsigned> ancho, std::optional<unsigned> alto,
              bool maximizada = false) {
    Estado e;
    e.x = x;
    e.y = y;
    e.ancho = ancho;
    e.alto = alto;
    e.maximizada = maximizada;
    return e;
}

// `colocacion` gives nothing without a position, without monitors, or when its probe point misses
// every monitor. Otherwise it clamps a full size between the parameters' minimum and the monitor's
// size and keeps the position. The probe lies right of x: for a 760-wide window, x 1859 is placed
// but x 1860 is not, because 1920 is an exclusive edge. With y -210 it still lands on a monitor
// whose top is at -200. Half a size gives a position with no size.
TEST(Colocacion, SoloSobreElMonitorQueTieneLaBarraDeTitulo) {
    struct Caso {
        const char* nombre;
        Estado e;
        std::vector<MonitorFisico> monitores;
        // A pointer, so one table can mix the preview and chat parameters; both are compared by
        // value through `*c.p`.
        const ParametrosFlotante* p;
        std::optional<Colocacion> esperada;
    };
    const Caso casos[] = {
        {"sin fichero", Estado{}, kUnMonitor, &kVistaPrevia, std::nullopt},
        {"sin monitores", estado(100, 50, 760, 960), {}, &kVistaPrevia, std::nullopt},
        {"tamano mayor que el monitor", estado(100, 50, 5000, 5000), kUnMonitor, &kVistaPrevia,
         Colocacion{std::pair{1920, 1080}, {100, 50}, 1.0, false}},
        {"tamano menor que el minimo", estado(100, 50, 100, 100), kUnMonitor, &kVistaPrevia,
         Colocacion{std::pair{320, 240}, {100, 50}, 1.0, false}},
        {"minimo del chat", estado(100, 50, 300, 300), kUnMonitor, &kChat,
         Colocacion{std::pair{320, 360}, {100, 50}, 1.0, false}},
        {"posicion sin tamano", estado(10, 20, std::nullopt, std::nullopt), kUnMonitor, &kVistaPrevia,
         Colocacion{std::nullopt, {10, 20}, 1.0, false}},
        {"solo un lado", estado(10, 20, 800, std::nullopt), kUnMonitor, &kVistaPrevia,
         Colocacion{std::nullopt, {10, 20}, 1.0, false}},
        {"punto de prueba fuera (x 1900)", estado(1900, 20, 760, 960), kUnMonitor, &kVistaPrevia, std::nullopt},
        {"punto de prueba en el borde", estado(1859, 1059, 760, 960), kUnMonitor, &kVistaPrevia,
         Colocacion{std::pair{760, 960}, {1859, 1059}, 1.0, false}},
        {"borde exclusivo", estado(1860, 0, 760, 960), kUnMonitor, &kVistaPrevia, std::nullopt},
        {"segundo monitor, su escala", estado(2000, 80, 760, 960, true), kDosMonitores, &kVistaPrevia,
         Colocacion{std::pair{760, 960}, {2000, 80}, 2.0, true}},
        {"monitor a la izquierda y arriba", estado(-1300, -210, 2000, 2000), kIzquierda, &kVistaPrevia,
         Colocacion{std::pair{1280, 1024}, {-1300, -210}, 1.0, false}},
        {"monitor quitado", estado(3000, 100, 760, 960), kUnMonitor, &kVistaPrevia, std::nullopt},
        {"posicion extrema", estado(2147483647, 2147483647, 760, 960), kUnMonitor, &kVistaPrevia, std::nullopt},
        {"tamano extremo", estado(0, 0, 4294967295u, 4294967295u), kUnMonitor, &kChat,
         Colocacion{std::pair{1920, 1080}, {0, 0}, 1.0, false}},
    };
    for (const auto& c : casos) {
        // The case name is streamed so that a failing row can be identified.
        EXPECT_EQ(colocacion(c.e, c.monitores, *c.p), c.esperada) << c.nombre;
    }
}

// The window is built at a size the monitor it shows on can hold, placed or not: a remembered size
// is only a number, and a window far larger than any screen takes gigabytes as it shows.
TEST(Colocacion, SeConstruyeDeUnTamanoQueCabeDondeAparece) {
    // The sixth field marks the entry that the "principal" case falls back to. It is listed
    // second, so its 1280x1024 proves the flag chooses the monitor, not the list order.
    const std::vector<MonitorFisico> principal_segundo{{1920, 0, 2560, 1440, 2.0, false}, {0, 0, 1280, 1024, 1.0, true}};
    const struct {
        const char* nombre;
        Estado e;
        std::vector<MonitorFisico> monitores;
        const ParametrosFlotante* p;
        // A width and height in the units the window is built with. In the doubled-scale case,
        // 2560x1440 at 2.0 gives 1280x720.
        std::pair<int, int> esperado;
    } casos[] = {
        {"sin fichero", Estado{}, kUnMonitor, &kVistaPrevia, {760, 960}},
        {"colocada, su tamano", estado(100, 50, 700, 500), kUnMonitor, &kVistaPrevia, {700, 500}},
        {"colocada en el monitor al doble", estado(2000, 80, 1000000, 1000000), kDosMonitores, &kVistaPrevia,
         {1280, 720}},
        {"fuera de todo monitor, en el principal", estado(100000, 0, 1000000, 1000000), principal_segundo, &kVistaPrevia,
         {1280, 1024}},
        {"sin posicion", estado(std::nullopt, std::nullopt, 4294967295u, 4294967295u), kUnMonitor, &kChat,
         {1920, 1080}},
        {"diminuta sin colocar", estado(std::nullopt, std::nullopt, 1, 1), kUnMonitor, &kChat, {320, 360}},
        {"un solo lado", estado(std::nullopt, std::nullopt, 9000, std::nullopt), kUnMonitor, &kVistaPrevia, {1920, 960}},
        {"sin monitores", estado(0, 0, 1000000, 1000000), {}, &kVistaPrevia, {760, 960}},
    };
    // Without monitors the defaults (760x960) are used even for a huge remembered size. With one
    // side missing, only the given side is clamped (9000 to 1920) and the other stays at its
    // default (960).
    for (const auto& c : casos) EXPECT_EQ(tamano_al_crear(c.e, c.monitores, *c.p), c.esperado) << c.nombre;
}

// `geometria_a_guardar` returns nothing for a minimised window. A minimised answer of nullopt
// counts as not minimised. A maximised window saves its monitor's corner plus 80 (1920+80, 0+80),
// keeps the earlier size, and falls back to the earlier position when there is no monitor. Without
// a position the earlier state comes back unchanged.
TEST(GeometriaAGuardar, MinimizadaNadaMaximizadaEsquinaMas80) {
    // The earlier state has `pin` set, so every expected row shows that pin is carried over from
    // it rather than read from the window.
    const Estado previo = [] {
        Estado e = estado(5, 6, 700, 800);
        e.pin = true;
        return e;
    }();
    struct Caso {
        const char* nombre;
        ConsultaVentana c;
        std::optional<Estado> esperado;
    };
    // Makes the expected rows carry the same pin as `previo`.
    auto con_pin = [](Estado e) {
        e.pin = true;
        return e;
    };
    const Caso casos[] = {
        {"minimizada", {true, false, std::nullopt, std::pair{1, 2}, std::pair{3, 4}}, std::nullopt},
        {"normal", {false, false, std::nullopt, std::pair{100, 120}, std::pair{640, 480}},
         con_pin(estado(100, 120, 640, 480))},
        {"sin respuesta a minimizada", {std::nullopt, false, std::nullopt, std::pair{-8, 0}, std::pair{640, 480}},
         con_pin(estado(-8, 0, 640, 480))},
        {"maximizada en el segundo monitor", {false, true, MonitorFisico{1920, 0, 2560, 1440, 2.0}, {}, {}},
         con_pin(estado(2000, 80, 700, 800, true))},
        {"maximizada sin monitor", {false, true, std::nullopt, {}, {}}, con_pin(estado(5, 6, 700, 800, true))},
        {"sin posicion", {false, false, std::nullopt, std::nullopt, std::pair{640, 480}}, previo},
    };
    for (const auto& c : casos) EXPECT_EQ(geometria_a_guardar(previo, c.c), c.esperado) << c.nombre;
}

// The page name replaces the last path segment of the server address. A trailing slash keeps the
// directory, the query and fragment are dropped, and the host is lower-cased while the port is
// kept.
TEST(DireccionPaginaFlotante, JuntoALaPaginaDelServidor) {
    const std::pair<const char*, const char*> casos[] = {
        {"https://app.ejemplo.org/core", "https://app.ejemplo.org/vista-ventana.html"},
        {"https://app.ejemplo.org/app/", "https://app.ejemplo.org/app/vista-ventana.html"},
        {"https://app.ejemplo.org/app/inicio?x=1#y", "https://app.ejemplo.org/app/vista-ventana.html"},
        {"http://App.Ejemplo.org:8080", "http://app.ejemplo.org:8080/vista-ventana.html"},
    };
    for (const auto& [servidor, pagina] : casos) {
        EXPECT_EQ(direccion_pagina_flotante(std::string(servidor), "vista-ventana.html"), pagina) << servidor;
    }
    // A missing server is an error with this exact text, which the fixture tests below expect
    // again.
    EXPECT_EQ(direccion_pagina_flotante(std::nullopt, "x.html").error(), "no hay servidor configurado");
    // Text that does not parse as an address gives an error too; only its falseness is checked.
    EXPECT_FALSE(direccion_pagina_flotante(std::string("no es una direccion"), "x.html"));
}

// The window side as a recording double: windows by label with their state, and each call in order.
struct VentanaDoble {
    // Starts hidden, as `crear` leaves it; only `mostrar` makes it visible.
    bool visible = false;
    bool minimizada = false;
    bool maximizada = false;
    bool encima = false;
    // Stays at 0,0 after creation until `mover` runs or a test sets it directly, as the close
    // tests do before saving.
    std::pair<int, int> posicion{0, 0};
    std::pair<int, int> tamano{0, 0};
    // The full request that `crear` received, so tests can check the URL, title, sizes, minimums
    // and script.
    CreacionFlotante creacion;
    // Set by `al_cerrar` and run only by `cerrar_usuario`; `destruir` drops it without calling it.
    std::function<void()> al_cerrar;
};

struct VentanasDobles {
    // The transparent comparator lets `find` take the `string_view` labels the operations receive,
    // without building a string.
    std::map<std::string, VentanaDoble, std::less<>> ventanas;
    // Only calls that change something are recorded. `existe`, the queries and `al_cerrar` leave
    // no entry, so the expected call lists contain only actions.
    std::vector<std::string> llamadas;
    // When set, `crear` still records the call but fails with this text and adds no window.
    std::optional<std::string> fallo_crear;
    // Defaults to two monitors, so `monitor_actual` reports the scale-2.0 one at x 1920.
    std::vector<MonitorFisico> monitores = kDosMonitores;

    // Every lambda points back at this object. It must outlive the returned operations and must
    // not move; in the fixture it is declared before `app`, so it is destroyed after it.
    VentanasFlotantes operaciones() {
        VentanasFlotantes o;
        auto anota = [this](const std::string& s) { llamadas.push_back(s); };
        // Gives nullptr for an unknown label. Every action then does nothing to a window that is
        // gone, and every query gives nullopt.
        auto v = [this](std::string_view e) -> VentanaDoble* {
            auto it = ventanas.find(e);
            return it == ventanas.end() ? nullptr : &it->second;
        };
        // Takes its on-top flag and size from the request and replaces any window with the same
        // label; the new window is hidden and at 0,0.
        o.crear = [this, anota](const CreacionFlotante& c) -> std::expected<void, std::string> {
            anota("crear " + c.etiqueta);
            if (fallo_crear) return std::unexpected(*fallo_crear);
            VentanaDoble d;
            d.creacion = c;
            d.encima = c.encima;
            d.tamano = {c.ancho, c.alto};
            ventanas[c.etiqueta] = d;
            return {};
        };
        o.existe = [v](std::string_view e) { return v(e) != nullptr; };
        o.mostrar = [v, anota](std::string_view e) {
            anota("mostrar " + std::string(e));
            if (auto* d = v(e)) d->visible = true;
        };
        o.desminimizar = [v, anota](std::string_view e) {
            anota("desminimizar " + std::string(e));
            if (auto* d = v(e)) d->minimizada = false;
        };
        // Only recorded; the double keeps no focus state.
        o.enfocar = [anota](std::string_view e) { anota("enfocar " + std::string(e)); };
        o.maximizar = [v, anota](std::string_view e) {
            anota("maximizar " + std::string(e));
            if (auto* d = v(e)) d->maximizada = true;
        };
        // Removes the window without running its close handler, unlike a close by the user.
        o.destruir = [this, anota](std::string_view e) {
            anota("destruir " + std::string(e));
            ventanas.erase(std::string(e));
        };
        o.visible = [v](std::string_view e) -> std::optional<bool> {
            if (auto* d = v(e)) return d->visible;
            return std::nullopt;
        };
        o.minimizada = [v](std::string_view e) -> std::optional<bool> {
            if (auto* d = v(e)) return d->minimizada;
            return std::nullopt;
        };
        o.maximizada = [v](std::string_view e) -> std::optional<bool> {
            if (auto* d = v(e)) return d->maximizada;
            return std::nullopt;
        };
        o.posicion = [v](std::string_view e) -> std::optional<std::pair<int, int>> {
            if (auto* d = v(e)) return d->posicion;
            return std::nullopt;
        };
        o.tamano = [v](std::string_view e) -> std::optional<std::pair<int, int>> {
            if (auto* d = v(e)) return d->tamano;
            return std::nullopt;
        };
        // Ignores the label and always answers with the last monitor. That is why a maximised
        // preview is saved at 2000,80.
        o.monitor_actual = [this](std::string_view) -> std::optional<MonitorFisico> { return monitores.back(); };
        o.monitores = [this] { return monitores; };
        // Records the size as "WxH", the form the expected call lists spell out.
        o.redimensionar = [v, anota](std::string_view e, int a, int b) {
            anota("redimensionar " + std::string(e) + " " + std::to_string(a) + "x" + std::to_string(b));
            if (auto* d = v(e)) d->tamano = {a, b};
        };
        o.mover = [v, anota](std::string_view e, int x, int y) {
            anota("mover " + std::string(e) + " " + std::to_string(x) + "," + std::to_string(y));
            if (auto* d = v(e)) d->posicion = {x, y};
        };
        // Records the new on-top value with the label and always succeeds.
        o.fijar_encima = [v, anota](std::string_view e, bool encima) -> std::expected<void, std::string> {
            anota(std::string(encima ? "encima " : "no encima ") + std::string(e));
            if (auto* d = v(e)) d->encima = encima;
            return {};
        };
        o.al_cerrar = [v](std::string_view e, std::function<void()> f) {
            if (auto* d = v(e)) d->al_cerrar = std::move(f);
        };
        return o;
    }

    // The user closes the window: its handler runs, then it goes.
    void cerrar_usuario(const std::string& e) {
        // The handler is copied first, so it stays alive even if it removes its own window from
        // the map while running; `at` throws for a label with no window.
        auto f = ventanas.at(e).al_cerrar;
        // In a void function an ASSERT only returns, so a missing handler leaves the window in
        // place.
        ASSERT_TRUE(f);
        f();
        // Removal after the handler is harmless if the handler already destroyed the window.
        ventanas.erase(e);
    }
};

class Flotantes : public ConEntornoAislado {
protected:
    // Each test gets a fresh folder and application. The state is wired in and the double's
    // operations installed before the configuration names a server, which some tests later remove
    // or rewrite.
    void SetUp() override {
        carpeta = entorno.raiz() / "app";
        app = std::make_unique<AplicacionPrueba>(carpeta);
        // Only the third state slot is given: the preview state the tests inspect directly.
        app->fijar_estados(nullptr, nullptr, &estado_vp);
        app->fijar_ventanas_flotantes(std::make_shared<const VentanasFlotantes>(dobles.operaciones()));
        escribir_fichero(carpeta / "config.json", R"({"servidor":"https://app.ejemplo.org/core"})");
        // One log for the process; each test reads only what it added.
        static const fs::path ruta_log = [] {
            const fs::path r = fs::path(QUENDRA_DIR_BINARIOS) / ("pruebas-flotantes-" + std::to_string(::getpid()) + ".log");
            iniciar_log(r);
            return r;
        }();
        log_ = ruta_log;
        std::error_code ec;
        // Records how long the log already is, so `lineas_log` reads only what this test added.
        desde_ = fs::exists(log_) ? fs::file_size(log_, ec) : 0;
    }
    // Runs a task-mode command's body as the dispatcher would, then plays the main thread.
    std::optional<std::expected<void, std::string>> como_tarea(void (*cuerpo)(Aplicacion&, FinVentana)) {
        std::optional<std::expected<void, std::string>> r;
        cuerpo(*app, [&r](std::expected<void, std::string> v) { r = std::move(v); });
        EXPECT_FALSE(r) << "answered before its window work ran";
        app->atender_hilo_principal();
        return r;
    }
    // Unlike `como_tarea`, this does not check for an early answer; it only drains the main thread
    // and hands back whatever answer arrived.
    std::optional<std::expected<void, std::string>> abrir_vp() {
        std::optional<std::expected<void, std::string>> r;
        vista_previa_abrir(*app, estado_vp, [&r](std::expected<void, std::string> v) { r = std::move(v); });
        app->atender_hilo_principal();
        return r;
    }
    std::optional<std::expected<void, std::string>> cerrar_vp() {
        std::optional<std::expected<void, std::string>> r;
        vista_previa_cerrar(*app, estado_vp, [&r](std::expected<void, std::string> v) { r = std::move(v); });
        app->atender_hilo_principal();
        return r;
    }
    std::string fichero(const char* nombre) { return leer_fichero(carpeta / nombre); }
    // Keeps only the log lines that start with "+" and contain a space, dropping everything up to
    // the first space. So "+abc vista previa: abrir" yields "vista previa: abrir".
    std::vector<std::string> lineas_log() {
        std::vector<std::string> r;
        std::istringstream in(fs::exists(log_) ? leer_fichero(log_).substr(desde_) : std::string());
        for (std::string l; std::getline(in, l);) {
            const auto blanco = l.find(' ');
            if (l.rfind("+", 0) == 0 && blanco != std::string::npos) r.push_back(l.substr(blanco + 1));
        }
        return r;
    }

    fs::path carpeta;
    VentanasDobles dobles;
    EstadoVistaPrevia estado_vp;
    // Declared after `dobles` so it is destroyed first, while the operations it holds still point
    // at a live double.
    std::unique_ptr<AplicacionPrueba> app;
    fs::path log_;
    std::uintmax_t desde_ = 0;
};

// With no saved file, the window is created at the preview defaults (760x960, minimum 320x240),
// not on top, and with a script that blocks the context menu. It is then only shown, with no move
// or resize. A user close saves what the window reports, clears `reaparecer` and tells the main
// window.
TEST_F(Flotantes, PrimeraAperturaSinFicheroYCierrePorElUsuario) {
    const auto r = abrir_vp();
    ASSERT_TRUE(r && *r);
    const VentanaDoble& v = dobles.ventanas.at("vista-previa");
    EXPECT_EQ(v.creacion.url, "https://app.ejemplo.org/vista-ventana.html");
    EXPECT_EQ(v.creacion.titulo, "Vista previa");
    EXPECT_EQ(std::pair(v.creacion.ancho, v.creacion.alto), std::pair(760, 960));
    EXPECT_EQ(std::pair(v.creacion.ancho_minimo, v.creacion.alto_minimo), std::pair(320, 240));
    EXPECT_FALSE(v.creacion.encima);
    EXPECT_EQ(v.creacion.script,
              "document.addEventListener('contextmenu', function (e) { e.preventDefault(); }, false);");
    EXPECT_EQ(v.creacion.script.size(), 86u);
    EXPECT_EQ(dobles.llamadas, (std::vector<std::string>{"crear vista-previa", "mostrar vista-previa"}));
    EXPECT_TRUE(estado_vp.reaparecer());

    // Set before the close so the saved file shows values read from the window at that moment,
    // including a negative x.
    dobles.ventanas.at("vista-previa").posicion = {-8, 120};
    dobles.ventanas.at("vista-previa").tamano = {700, 900};
    dobles.cerrar_usuario("vista-previa");
    EXPECT_EQ(fichero("vista_previa.json"),
              R"({"x":-8,"y":120,"ancho":700,"alto":900,"maximizada":false,"pin":false})");
    EXPECT_FALSE(estado_vp.reaparecer());
    EXPECT_EQ(app->eventos(), (std::vector<EventoEmitido>{{"vista-previa-cerrada", "null", "main"}}));
}

// The saved spot is on the scale-2.0 monitor, so after creation the window is resized to 700x900
// divided by 2, i.e. 350x450, then moved, maximised and only then shown. A second open creates
// nothing; it shows, restores and focuses the window, and logs no second "ventana creada".
TEST_F(Flotantes, ReaperturaEnSuSitioYSegundaAperturaSoloLaTraeDelante) {
    escribir_fichero(carpeta / "vista_previa.json",
                     R"({"x":2000,"y":80,"ancho":700,"alto":900,"maximizada":true,"pin":true})");
    ASSERT_TRUE(*abrir_vp());
    EXPECT_TRUE(dobles.ventanas.at("vista-previa").creacion.encima);
    EXPECT_EQ(dobles.llamadas, (std::vector<std::string>{"crear vista-previa", "redimensionar vista-previa 350x450",
                                                         "mover vista-previa 2000,80", "maximizar vista-previa",
                                                         "mostrar vista-previa"}));
    dobles.llamadas.clear();
    dobles.ventanas.at("vista-previa").minimizada = true;
    ASSERT_TRUE(*abrir_vp());
    EXPECT_EQ(dobles.llamadas, (std::vector<std::string>{"mostrar vista-previa", "desminimizar vista-previa",
                                                         "enfocar vista-previa"}));
    EXPECT_EQ(lineas_log(), (std::vector<std::string>{"vista previa: abrir", "vista previa: ventana creada",
                                                      "vista previa: abrir"}));
}

// A failed open leaves `reaparecer` set. Both a missing server and a failing build come back as
// the answer's error and are logged with the same prefix.
TEST_F(Flotantes, SinServidorNoHayVentanaPeroReaparecerQuedaPuesto) {
    fs::remove(carpeta / "config.json");
    const auto r = abrir_vp();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error(), "no hay servidor configurado");
    EXPECT_TRUE(dobles.ventanas.empty());
    EXPECT_TRUE(estado_vp.reaparecer());
    dobles.fallo_crear = "la ventana no se pudo construir";
    escribir_fichero(carpeta / "config.json", R"({"servidor":"https://app.ejemplo.org/"})");
    EXPECT_EQ(abrir_vp()->error(), "la ventana no se pudo construir");
    EXPECT_EQ(lineas_log(), (std::vector<std::string>{
                                "vista previa: abrir",
                                "vista previa: no se pudo crear la ventana: no hay servidor configurado",
                                "vista previa: abrir",
                                "vista previa: no se pudo crear la ventana: la ventana no se pudo construir"}));
}

// Closing from the command answers success even with no window and then writes nothing. A
// minimised window is destroyed without touching the file. Neither close sends an event, and both
// clear `reaparecer`.
TEST_F(Flotantes, CerrarGuardaSalvoMinimizadaYNoAvisa) {
    EXPECT_TRUE(*cerrar_vp());
    EXPECT_FALSE(fs::exists(carpeta / "vista_previa.json")) << "no window: nothing written";
    ASSERT_TRUE(*abrir_vp());
    dobles.ventanas.at("vista-previa").minimizada = true;
    ASSERT_TRUE(*cerrar_vp());
    EXPECT_FALSE(fs::exists(carpeta / "vista_previa.json")) << "a minimised window leaves the file";
    EXPECT_TRUE(dobles.ventanas.empty());
    EXPECT_FALSE(estado_vp.reaparecer());
    EXPECT_TRUE(app->eventos().empty());

    // Maximised on the second monitor: its corner + 80, the earlier size kept.
    escribir_fichero(carpeta / "vista_previa.json", R"({"x":1,"y":2,"ancho":640,"alto":480})");
    ASSERT_TRUE(*abrir_vp());
    dobles.ventanas.at("vista-previa").maximizada = true;
    ASSERT_TRUE(*cerrar_vp());
    EXPECT_EQ(fichero("vista_previa.json"),
              R"({"x":2000,"y":80,"ancho":640,"alto":480,"maximizada":true,"pin":false})");
}

// The main window is told on every call, with a window or without one, and any window is
// destroyed.
TEST_F(Flotantes, CerrarVistaPreviaAvisaALaPrincipalHayaVentanaONo) {
    cerrar_vista_previa(*app);
    ASSERT_TRUE(*abrir_vp());
    cerrar_vista_previa(*app);
    EXPECT_TRUE(dobles.ventanas.empty());
    EXPECT_FALSE(estado_vp.reaparecer());
    EXPECT_EQ(app->eventos(), (std::vector<EventoEmitido>{{"vista-previa-cerrada", "null", "main"},
                                                          {"vista-previa-cerrada", "null", "main"}}));
}

// Only a hidden window is shown again, and then without focus. Nothing happens with no window,
// with a visible one, or once `reaparecer` is cleared.
TEST_F(Flotantes, ReaparecerSoloOcultaYAbiertaPorLaPagina) {
    reaparecer_vista_previa(*app);  // no window
    ASSERT_TRUE(*abrir_vp());
    dobles.llamadas.clear();
    reaparecer_vista_previa(*app);  // visible
    EXPECT_TRUE(dobles.llamadas.empty());
    dobles.ventanas.at("vista-previa").visible = false;
    reaparecer_vista_previa(*app);
    EXPECT_EQ(dobles.llamadas, std::vector<std::string>{"mostrar vista-previa"}) << "shown, no focus request";
    dobles.ventanas.at("vista-previa").visible = false;
    estado_vp.fijar_reaparecer(false);
    dobles.llamadas.clear();
    reaparecer_vista_previa(*app);
    EXPECT_TRUE(dobles.llamadas.empty());
}

// The load is always kept as the latest, even when it is null, but the event goes only when the
// window exists, and it goes to that window rather than the main one.
TEST_F(Flotantes, MostrarGuardaLaCargaYSoloEmiteConVentana) {
    auto carga = analizar_json(R"({"id":"D7","paginas":[1,2]})", ModoJson::argumentos);
    ASSERT_TRUE(carga);
    EXPECT_TRUE(vista_previa_mostrar(*app, estado_vp, *carga));
    EXPECT_TRUE(app->eventos().empty());
    EXPECT_EQ(a_json(*vista_previa_ultimo(estado_vp)), R"({"id":"D7","paginas":[1,2]})");
    ASSERT_TRUE(*abrir_vp());
    EXPECT_TRUE(vista_previa_mostrar(*app, estado_vp, ValorJson{}));
    EXPECT_EQ(app->eventos(), (std::vector<EventoEmitido>{{"vista-previa-doc", "null", "vista-previa"}}));
    EXPECT_EQ(a_json(*vista_previa_ultimo(estado_vp)), "null");
}

// With no window, the pin is written into the preview file with null geometry and reported
// alongside a false first field. Once the window exists, the pin is applied to it directly.
TEST_F(Flotantes, PinSinVentanaSeRecuerdaYConVentanaSeAplica) {
    ASSERT_TRUE(vista_previa_pin(*app, true));
    EXPECT_EQ(fichero("vista_previa.json"), R"({"x":null,"y":null,"ancho":null,"alto":null,"maximizada":false,"pin":true})");
    EXPECT_EQ(*vista_previa_estado(*app), (EstadoVentanaFlotante{false, true}));
    ASSERT_TRUE(*abrir_vp());
    EXPECT_TRUE(dobles.ventanas.at("vista-previa").encima);
    ASSERT_TRUE(vista_previa_pin(*app, false));
    EXPECT_FALSE(dobles.ventanas.at("vista-previa").encima);
    EXPECT_EQ(*vista_previa_estado(*app), (EstadoVentanaFlotante{true, false}));
    // The chat keeps its own file.
    ASSERT_TRUE(chat_ventana_pin(*app, false));
    EXPECT_EQ(fichero("chat_ventana.json"),
              R"({"x":null,"y":null,"ancho":null,"alto":null,"maximizada":false,"pin":false})");
}

// The chat opens as a task with its own size (440x680, minimum 320x360), no script, and no effect
// on the preview's `reaparecer`. A close through its command sends no event; a user close does.
// Its log records only "abrir", with no line after creation.
TEST_F(Flotantes, ElChatSusValoresSinScriptSinEstadoYSinLineaTrasCrear) {
    const auto r = como_tarea(chat_ventana_abrir);
    ASSERT_TRUE(r && *r);
    const VentanaDoble& v = dobles.ventanas.at("chat");
    EXPECT_EQ(v.creacion.url, "https://app.ejemplo.org/chat-ventana.html");
    EXPECT_EQ(v.creacion.titulo, "Chat");
    EXPECT_EQ(std::pair(v.creacion.ancho, v.creacion.alto), std::pair(440, 680));
    EXPECT_EQ(std::pair(v.creacion.ancho_minimo, v.creacion.alto_minimo), std::pair(320, 360));
    EXPECT_TRUE(v.creacion.script.empty());
    EXPECT_FALSE(estado_vp.reaparecer());
    EXPECT_EQ(*chat_ventana_estado(*app), (EstadoVentanaFlotante{true, false}));

    // The main window's close and focus do nothing to it.
    cerrar_vista_previa(*app);
    reaparecer_vista_previa(*app);
    EXPECT_TRUE(dobles.ventanas.contains("chat"));

    const auto c = como_tarea(chat_ventana_cerrar);
    ASSERT_TRUE(c && *c);
    EXPECT_FALSE(dobles.ventanas.contains("chat"));
    ASSERT_TRUE(*como_tarea(chat_ventana_abrir));
    dobles.cerrar_usuario("chat");
    EXPECT_EQ(app->eventos(), (std::vector<EventoEmitido>{{"vista-previa-cerrada", "null", "main"},
                                                          {"chat-ventana-cerrada", "null", "main"}}));
    EXPECT_EQ(lineas_log(), (std::vector<std::string>{"chat en ventana: abrir", "chat en ventana: abrir"}));
}

// Once the main thread is closed, both answer at once: opening fails, while closing still reports
// success.
TEST_F(Flotantes, SinHiloPrincipalAbrirFallaYCerrarResponde) {
    app->cerrar_hilo_principal();
    std::optional<std::expected<void, std::string>> a;
    chat_ventana_abrir(*app, [&a](std::expected<void, std::string> v) { a = std::move(v); });
    ASSERT_TRUE(a);
    EXPECT_FALSE(*a);
    std::optional<std::expected<void, std::string>> c;
    chat_ventana_cerrar(*app, [&c](std::expected<void, std::string> v) { c = std::move(v); });
    ASSERT_TRUE(c);
    EXPECT_TRUE(*c);
}

}  // namespace
}  // namespace quendra::pruebas
