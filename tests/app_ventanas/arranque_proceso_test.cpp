// The program started as a user starts it, under a private HOME and display: its start-up log holds
// setup's lines in order, and its first window is the configuration window on a first start and the
// main window on the server once a server is configured, or the configuration window again when the
// stored server is one the main window cannot load.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "plataforma/rutas.h"
#include "servidor/servidor_prueba.h"
#include "soporte/corte.h"
#include "soporte/duenos.h"
#include "soporte/entorno.h"
#include "soporte/pantalla.h"
#include "soporte/programa.h"

namespace quendra {
namespace {

std::string salida(const std::string& orden) {
    std::string r;
    if (FILE* f = ::popen(orden.c_str(), "r")) {
        char b[4096];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) r.append(b, n);
        ::pclose(f);
    }
    return r;
}

// Each line appears after the one before it.
::testing::AssertionResult en_orden(const std::string& texto, const std::vector<std::string>& lineas) {
    std::size_t desde = 0;
    for (const auto& l : lineas) {
        const auto p = texto.find(" " + l + "\n", desde);
        if (p == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << l << "\n" << texto;
        desde = p + l.size();
    }
    return ::testing::AssertionSuccess();
}

const std::vector<std::string> kLineasSetup = {
    "setup: inicio, version 0.2.52",
    "setup: baliza",
    "setup: cargar_pendientes",
    "setup: creando ventana inicial",
    "setup: ventana inicial creada",
    "setup: ventana de avisos",
    "setup: vigilar_actualizaciones",
    "setup: herramientas de lectura al arrancar",
    "setup: deep-link register_all",
    "setup: deep-link get_current",
    "setup: bandeja creada",
};

TEST(ArranqueProceso, PrimerArranqueAbreLaConfiguracionYRegistraElSetupEnOrden) {
    pruebas::EntornoAislado entorno;
    pruebas::PantallaPrivada pantalla;
    ASSERT_TRUE(pantalla.lista()) << pantalla.error();
    entorno.poner("QT_QPA_PLATFORM", std::string("xcb"));
    pruebas::Programa programa(entorno, QUENDRA_EJECUTABLE);
    const auto log = entorno.config() / "com.quendra.desktop" / "arranque.log";
    std::string ventanas;
    ASSERT_TRUE(programa.esperar([&] {
        ventanas = salida("xwininfo -root -tree 2>/dev/null");
        return ventanas.find("\"Quendra Dazo - Configuraci") != std::string::npos &&
               pruebas::leer_fichero(log).find("setup: bandeja creada") != std::string::npos;
    })) << ventanas << pruebas::leer_fichero(log);
    const std::string texto = pruebas::leer_fichero(log);
    EXPECT_EQ(texto.rfind("+0.00s ---- nuevo arranque (epoch ", 0), 0u) << texto;
    EXPECT_TRUE(en_orden(texto, kLineasSetup));
    EXPECT_EQ(texto.find("main: "), std::string::npos) << "no main window on a first start\n" << texto;
    EXPECT_EQ(ventanas.find("\"Quendra Dazo\": ("), std::string::npos) << ventanas;
}

// Whether the server was asked for `ruta` (the path as sent, escapes kept).
bool pedida(const pruebas::ServidorPrueba& servidor, const std::string& ruta) {
    const auto peticiones = servidor.peticiones();
    return std::any_of(peticiones.begin(), peticiones.end(), [&](const auto& p) { return p.ruta == ruta; });
}

// Starts the program with "config.json" naming `servidor` and waits until setup is done and its first
// window shows: the main window once it has asked `documental` for `ruta`, or, when `ruta` is empty,
// the configuration window. Answers the start-up log.
std::string arrancar_con(const std::string& servidor, const std::string& ruta, pruebas::ServidorPrueba& documental) {
    pruebas::EntornoAislado entorno;
    pruebas::PantallaPrivada pantalla;
    EXPECT_TRUE(pantalla.lista()) << pantalla.error();
    // A host outside ASCII reaches the test server under its ASCII name.
    entorno.poner("QTWEBENGINE_CHROMIUM_FLAGS",
                  std::string("--host-resolver-rules=\"MAP xn--espaa-rta.example 127.0.0.2\""));
    const auto carpeta = entorno.config() / "com.quendra.desktop";
    pruebas::escribir_fichero(carpeta / "config.json", "{\"servidor\":\"" + servidor + "\"}");
    entorno.poner("QT_QPA_PLATFORM", std::string("xcb"));
    pruebas::Programa programa(entorno, QUENDRA_EJECUTABLE);
    std::string ventanas;
    const bool abierta = programa.esperar([&] {
        ventanas = salida("xwininfo -root -tree 2>/dev/null");
        if (pruebas::leer_fichero(carpeta / "arranque.log").find("setup: bandeja creada") == std::string::npos) {
            return false;
        }
        if (ruta.empty()) return ventanas.find("\"Quendra Dazo - Configuraci") != std::string::npos;
        return ventanas.find("\"Quendra Dazo\": (") != std::string::npos && pedida(documental, ruta);
    });
    const std::string log = pruebas::leer_fichero(carpeta / "arranque.log");
    EXPECT_TRUE(abierta) << ventanas << log;
    EXPECT_TRUE(programa.vivo()) << "the program ended instead of opening its window";
    return log;
}

TEST(ArranqueProceso, ConServidorConfiguradoAbreLaPrincipalEnElServidor) {
    pruebas::ServidorPrueba documental({"127.0.0.2", false});
    const std::string p = std::to_string(documental.puerto());
    const struct {
        std::string servidor;
        std::string ruta;  // as the main window asks for it
    } casos[] = {
        {"http://127.0.0.2:" + p + "/inicio", "/inicio"},
        {"http://127.0.0.2:" + p + "/core%25", "/core%25"},
        {"http://127.0.0.2:" + p + "/a%7Cb%5Ec", "/a%7Cb%5Ec"},
        {"http://xn--espaa-rta.example:" + p + "/core", "/core"},
        {"http://españa.example:" + p + "/inicio", "/inicio"},  // written by hand outside ASCII
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.servidor);
        EXPECT_TRUE(en_orden(arrancar_con(c.servidor, c.ruta, documental),
                             {"setup: creando ventana inicial", "main: construyendo ventana", "main: ventana construida",
                              "main: restore_state", "main: estado restaurado, restaurando monitor", "main: mostrada",
                              "setup: ventana inicial creada"}));
    }
}

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), or 0.
std::int64_t memoria_kib(pid_t pid, const std::string& campo) {
    const std::string estado = pruebas::leer_fichero("/proc/" + std::to_string(pid) + "/status");
    const auto p = estado.find("\n" + campo + ":");
    return p == std::string::npos ? 0 : std::atoll(estado.c_str() + p + campo.size() + 2);
}

// The main window's size as the display shows it ("<ancho>x<alto>"), empty while it is not there.
std::string tamano_principal(const std::string& ventanas) {
    const auto p = ventanas.find("\"Quendra Dazo\": (");
    if (p == std::string::npos) return {};
    const auto fin_linea = ventanas.find('\n', p);
    const std::string linea = ventanas.substr(p, fin_linea - p);
    const auto parentesis = linea.find(')');
    std::istringstream resto(linea.substr(parentesis + 1));
    std::string geometria;
    resto >> geometria;
    return geometria.substr(0, geometria.find('+'));
}

// A saved window state far larger than any screen (a damaged or hand-edited file) starts the main
// window no larger than the screen, with the memory of a start without it: a window of that size
// took gigabytes for its pixels alone. Both starts are watched, and ended, before they could take a
// machine's memory.
TEST(ArranqueProceso, UnEstadoDeVentanaEnormeNoHinchaElArranque) {
    pruebas::ServidorPrueba documental({"127.0.0.2", false});
    constexpr std::int64_t kTope = 3ll << 20;  // KiB: far past a start's memory, far below the fault's
    const auto arrancar = [&](const std::optional<std::string>& estado) -> std::pair<std::int64_t, std::string> {
        pruebas::EntornoAislado entorno;
        pruebas::PantallaPrivada pantalla;
        EXPECT_TRUE(pantalla.lista()) << pantalla.error();
        entorno.poner("QT_QPA_PLATFORM", std::string("xcb"));
        const auto carpeta = entorno.config() / "com.quendra.desktop";
        pruebas::escribir_fichero(carpeta / "config.json", "{\"servidor\":\"" + documental.base() + "/inicio" + "\"}");
        if (estado) pruebas::escribir_fichero(carpeta / ".window-state.json", *estado);
        pruebas::Programa programa(entorno, QUENDRA_EJECUTABLE);
        std::string ventanas;
        bool desbocado = false;
        const bool abierta = programa.esperar([&] {
            if (memoria_kib(programa.pid(), "VmRSS") > kTope) {
                desbocado = true;
                ::kill(programa.pid(), SIGKILL);
                return true;
            }
            ventanas = salida("xwininfo -root -tree 2>/dev/null");
            return !tamano_principal(ventanas).empty() && pedida(documental, "/inicio") &&
                   pruebas::leer_fichero(carpeta / "arranque.log").find("setup: bandeja creada") != std::string::npos;
        });
        EXPECT_FALSE(desbocado) << "the start passed " << (kTope >> 20) << " GiB";
        EXPECT_TRUE(abierta) << ventanas << pruebas::leer_fichero(carpeta / "arranque.log");
        // The page has loaded by now; what it and the window took at their peak.
        return {desbocado ? kTope : memoria_kib(programa.pid(), "VmHWM"), tamano_principal(ventanas)};
    };
    const auto [habitual, tamano_habitual] = arrancar(std::nullopt);
    const auto [enorme, tamano] = arrancar(
        R"({"main":{"x":0,"y":0,"ancho":12000,"alto":12000,"maximizada":false,"visible":true,"decoraciones":true,)"
        R"("pantalla_completa":false}})");
    ASSERT_FALSE(tamano.empty());
    int ancho = 0;
    int alto = 0;
    ASSERT_EQ(std::sscanf(tamano.c_str(), "%dx%d", &ancho, &alto), 2) << tamano;
    EXPECT_LE(ancho, 1280) << tamano;
    EXPECT_LE(alto, 800) << tamano;
    // A 12000 x 12000 window's pixels alone are 550 MiB, each copy of them.
    EXPECT_LT(enorme, habitual + (256 << 10)) << "KiB at peak: " << enorme << " against " << habitual << " ("
                                                << tamano_habitual << ")";
}

// A launch the running instance does not take (here: an instance holds its lock and never listens)
// has no console to say so in: it tells the person in a box of its own, and ends with a failure once
// the box is closed. It never starts beside the instance.
TEST(ArranqueProceso, UnArranqueQueLaInstanciaNoAtiendeLoDiceEnUnaVentana) {
    pruebas::EntornoAislado entorno;
    pruebas::PantallaPrivada pantalla;
    ASSERT_TRUE(pantalla.lista()) << pantalla.error();
    entorno.poner("QT_QPA_PLATFORM", std::string("xcb"));
    const auto carpeta = carpeta_instancia();
    ASSERT_TRUE(carpeta) << carpeta.error();
    const int cerrojo = ::open((*carpeta / "instancia.viva").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(cerrojo, LOCK_EX | LOCK_NB), 0);

    pruebas::Programa programa(entorno, QUENDRA_EJECUTABLE, {"quendra://abrir?clave=1&servidor=s&token=t"});
    std::string caja;
    ASSERT_TRUE(programa.esperar([&] {
        const auto cajas = pruebas::buscar_ventanas(
            {"--onlyvisible", "--pid", std::to_string(programa.pid()), "--name", "^Quendra Dazo$"});
        if (cajas.empty()) return false;
        caja = *cajas.begin();
        return true;
    })) << "the launch ended without telling anyone";
    (void)salida("xdotool key --window " + caja + " Return");
    ASSERT_TRUE(programa.esperar([&] { return !programa.vivo(); }, false));
    EXPECT_TRUE(WIFEXITED(*programa.estado()) && WEXITSTATUS(*programa.estado()) == 1);
    EXPECT_FALSE(std::filesystem::exists(entorno.config() / "com.quendra.desktop" / "arranque.log"))
        << "the launch started as an instance of its own";
    ::close(cerrojo);
}

// A stored address that the main window refuses (written by hand, or saved by an older version)
// never ends the start with an error: the configuration window opens instead.
TEST(ArranqueProceso, ConUnServidorQueLaPrincipalNoAdmiteAbreLaConfiguracion) {
    pruebas::ServidorPrueba documental({"127.0.0.2", false});
    const std::string base = documental.base();
    for (const std::string& servidor : {base + "/core%", base + "/a|b^c", std::string("https://docs!.example/core")}) {
        SCOPED_TRACE(servidor);
        const std::string log = arrancar_con(servidor, "", documental);
        EXPECT_TRUE(en_orden(log, {"setup: creando ventana inicial",
                                   "setup: ventana principal imposible en el servidor guardado; se abre la configuracion",
                                   "setup: ventana inicial creada", "setup: bandeja creada"}));
        EXPECT_EQ(log.find("main: "), std::string::npos) << log;
    }
}

// What an earlier run killed on the way left under its temporary names, everywhere it leaves them,
// goes when the program starts again; the same names of a process still alive, the version "actual"
// names, and the person's own files stay.
TEST(ArranqueProceso, LoQueDejoUnaEjecucionMuertaSeVaAlArrancar) {
    pruebas::EntornoAislado entorno;
    pruebas::PantallaPrivada pantalla;
    ASSERT_TRUE(pantalla.lista()) << pantalla.error();
    entorno.poner("QT_QPA_PLATFORM", std::string("xcb"));
    const auto app = entorno.config() / "com.quendra.desktop";
    const auto versiones = entorno.datos() / "com.quendra.desktop" / "versiones";
    const auto base = entorno.temporal() / ("quendra-" + std::to_string(::getuid()));
    const auto descargas = entorno.home() / "Downloads";
    const std::string muerto = std::to_string(pruebas::pid_terminado());
    const std::string vivo = std::to_string(::getpid());
    // This version's names carry the owner's mark.
    const auto duenos = pruebas::duenos_prueba();
    std::filesystem::create_directories(base);
    std::filesystem::permissions(base, std::filesystem::perms::owner_all);
    pruebas::escribir_fichero(versiones / "0.2.52" / "quendra-link", "programa");
    std::filesystem::create_directory_symlink("0.2.52", versiones / "actual");
    pruebas::escribir_fichero(descargas / "informe.csv", "de la persona");

    const std::vector<std::filesystem::path> se_van = {
        versiones / (".0.2.53." + muerto + "-1") / "quendra-link",
        versiones / (".actual." + muerto + "-2"),
        base / ("quendra-actualizar-" + muerto + "-3") / "paquete",
        app / ("config.json.tmp-" + muerto + "-4"),
        app / (".window-state.json.tmp-" + muerto + "-5"),
        entorno.config() / ("mimeapps.list.tmp-" + muerto + "-6"),
        app / "herramientas" / "poppler" / "bin" / ("pdftotext.tmp-" + muerto + "-7"),
        descargas / (".quendra-guardado.tmp-" + muerto + "-8"),
        base / ("quendra-ocr-" + duenos.marca_muerta + "-9") / "pagina_1.png",
        app / ("config.json.tmp-" + duenos.marca_reusada + "-10"),
        base / "quendra-arrastre" / "informe-1.qebpart" / (duenos.marca_muerta + "-11"),
    };
    const std::vector<std::filesystem::path> quedan = {
        versiones / (".0.2.54." + vivo + "-1") / "quendra-link",
        app / ("config.json.tmp-" + vivo + "-4"),
        base / ("quendra-ocr-" + duenos.marca_viva + "-9") / "pagina_1.png",
        entorno.config() / ("otro.list.tmp-" + muerto + "-6"),
        descargas / "informe.csv",
        versiones / "0.2.52" / "quendra-link",
    };
    for (const auto& ruta : se_van) pruebas::escribir_fichero(ruta, "restos");
    for (const auto& ruta : quedan) {
        if (!std::filesystem::exists(ruta)) pruebas::escribir_fichero(ruta, "restos");
    }

    pruebas::Programa programa(entorno, QUENDRA_EJECUTABLE);
    const auto log = app / "arranque.log";
    const auto limpio = [&] {
        return std::none_of(se_van.begin(), se_van.end(), [](const auto& r) {
            return std::filesystem::exists(std::filesystem::symlink_status(r));
        });
    };
    ASSERT_TRUE(programa.esperar([&] {
        return limpio() && pruebas::leer_fichero(log).find("setup: bandeja creada") != std::string::npos;
    })) << pruebas::leer_fichero(log);
    EXPECT_FALSE(std::filesystem::exists(versiones / (".0.2.53." + muerto + "-1")));
    EXPECT_FALSE(std::filesystem::exists(base / ("quendra-actualizar-" + muerto + "-3")));
    for (const auto& ruta : quedan) EXPECT_TRUE(std::filesystem::exists(ruta)) << ruta;
    EXPECT_EQ(pruebas::leer_fichero(descargas / "informe.csv"), "de la persona");
    EXPECT_EQ(std::filesystem::read_symlink(versiones / "actual"), "0.2.52");
}

// Whether the process holds a pidfd open: it is waiting for another process to end.
bool espera_a_otro(pid_t pid) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec_enlace;
        if (std::filesystem::read_symlink(e.path(), ec_enlace) == "anon_inode:[pidfd]") return true;
    }
    return false;
}

// A link's token leaves the public command line before start-up does anything else. Here the start
// waits for an earlier process to end, as after an update, before the application object exists:
// while it waits, every local user can read its command line.
TEST(ArranqueProceso, ElTokenDeUnEnlaceNoQuedaEnLaLineaDeOrdenesPublica) {
    pruebas::EntornoAislado entorno;
    pruebas::Programa anterior(entorno, "/bin/sleep", {"600"});
    ASSERT_GT(anterior.pid(), 0);
    const std::string enlace = "quendra://abrir?clave=7&servidor=https%3A%2F%2Fa.example%2F&token=secreto-de-ana";
    pruebas::Programa programa(entorno, QUENDRA_EJECUTABLE,
                               {"--tras-actualizar=" + std::to_string(anterior.pid()), enlace});
    ASSERT_TRUE(programa.esperar([&] { return espera_a_otro(programa.pid()); }));
    const std::string linea = pruebas::leer_fichero("/proc/" + std::to_string(programa.pid()) + "/cmdline");
    EXPECT_NE(linea.find("quendra-link"), std::string::npos) << linea;
    EXPECT_EQ(linea.find("secreto-de-ana"), std::string::npos) << linea;
    EXPECT_EQ(linea.find("quendra://"), std::string::npos) << linea;
}

}  // namespace
}  // namespace quendra
