// The page's reaches into the desktop: what is refused before anything is touched, the names a save
// takes, free names under concurrent saves, and the programs the system gets, through stand-ins on
// PATH that record their command line.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acciones/sistema/acciones_sistema.h"
#include "comandos/despachador.h"
#include "comandos/llamar.h"
#include "plataforma/acciones_sistema.h"
#include "plataforma/restos.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/corte.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

TEST(DireccionNavegador, NormalizaOAnswersDireccionNoValida) {
    struct Caso {
        const char* entrada;
        const char* abierta;  // nullptr: refused
    };
    const Caso casos[] = {
        {"  https://Ejemplo.ORG:443/a b/c?x=1  ", "https://ejemplo.org/a%20b/c?x=1"},
        {"HTTP://ejemplo.org", "http://ejemplo.org/"},
        {"\thttp://[::1]:8080/x\n", "http://[::1]:8080/x"},
        {"https://españa.example/", "https://xn--espaa-rta.example/"},
        {"ftp://ejemplo.org/f", nullptr},
        {"mailto:ana@ejemplo.org", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"http://", nullptr},
        {"no es una direccion", nullptr},
        {"", nullptr},
    };
    for (const auto& c : casos) {
        const auto r = direccion_para_navegador(c.entrada);
        if (c.abierta) {
            ASSERT_TRUE(r) << c.entrada;
            EXPECT_EQ(*r, c.abierta) << c.entrada;
        } else {
            ASSERT_FALSE(r) << c.entrada;
            EXPECT_EQ(r.error(), "direccion no valida") << c.entrada;
        }
    }
}

TEST(DestinoEscritorioRemoto, SoloNombresYDireccionesConPuerto) {
    const std::pair<const char*, const char*> casos[] = {
        {"[fe80::1]:3390", "[fe80::1]:3390"},
        {"  equipo-1.oficina.local  ", "equipo-1.oficina.local"},
        {"10.0.0.7:3389", "10.0.0.7:3389"},
        {"srv_2", "srv_2"},
        {"-x", nullptr},
        {"/x", nullptr},
        {"host name", nullptr},
        {"a;b", nullptr},
        {"a\"b", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"ñandú", nullptr},
    };
    for (const auto& [entrada, destino] : casos) {
        const auto r = destino_escritorio_remoto(entrada);
        if (destino) {
            ASSERT_TRUE(r) << entrada;
            EXPECT_EQ(*r, destino);
        } else {
            ASSERT_FALSE(r) << entrada;
            EXPECT_EQ(r.error(), "direccion no valida");
        }
    }
    EXPECT_TRUE(destino_escritorio_remoto(std::string(253, 'a')));
    EXPECT_FALSE(destino_escritorio_remoto(std::string(254, 'a')));
}

TEST(NombreExportacion, LimpiaRecortaYSoloAdmiteTresTipos) {
    const std::pair<std::string, const char*> casos[] = {
        {"C:\\temp\\Informe.PDF", "Informe.pdf"},
        {"/home/ana/datos.Xlsx", "datos.xlsx"},
        {"con.csv", "_con.csv"},
        {"Lpt9.csv", "_Lpt9.csv"},
        {"COM10.csv", "COM10.csv"},
        {"CONS.csv", "CONS.csv"},
        {" .. .xlsx", "exportacion.xlsx"},
        {"a?b.csv", "a_b.csv"},
        {"  informe final .csv", "informe final.csv"},
        {"informe. csv", "-"},
        {"informe.tar.csv", "informe.tar.csv"},
        {std::string(200, 'x') + ".csv", nullptr},  // checked below
        {".csv", "-"},
        {"informe.docx", "-"},
        {"informe", "-"},
        {"carpeta/", "-"},
    };
    for (const auto& [entrada, esperado] : casos) {
        const auto r = nombre_exportacion(entrada);
        if (esperado == nullptr) {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, std::string(150, 'x') + ".csv");
        } else if (std::string(esperado) == "-") {
            ASSERT_FALSE(r) << entrada;
            EXPECT_EQ(r.error(), "nombre o tipo de fichero no permitido");
        } else {
            ASSERT_TRUE(r) << entrada;
            EXPECT_EQ(*r, esperado) << entrada;
        }
    }
    // Characters, not bytes.
    EXPECT_EQ(*nombre_exportacion(std::string(150, 'x') + "ñ.csv"), std::string(150, 'x') + ".csv");
    EXPECT_EQ(*nombre_exportacion(std::string(149, 'x') + "ñ.csv"), std::string(149, 'x') + "ñ.csv");
}

// Facilities that record instead of reaching the desktop; the file itself is really written.
struct Grabadora {
    std::mutex mutex;
    std::vector<std::string> urls;
    std::vector<std::string> destinos;
    std::vector<fs::path> mostrados;
    fs::path descargas;
    std::atomic<int> mostrados_total{0};

    FacilidadesEscritorio facilidades() {
        FacilidadesEscritorio f;
        f.abrir_url = [this](const std::string& u) -> std::expected<void, std::string> {
            std::lock_guard l(mutex);
            urls.push_back(u);
            return {};
        };
        f.escritorio_remoto = [this](const std::string& d) -> std::expected<void, std::string> {
            std::lock_guard l(mutex);
            destinos.push_back(d);
            return {};
        };
        f.carpeta_descargas = [this]() -> std::expected<fs::path, std::string> { return descargas; };
        f.mostrar_fichero = [this](const fs::path& p) {
            std::lock_guard l(mutex);
            mostrados.push_back(p);
            ++mostrados_total;
        };
        return f;
    }
};

class GuardarYMostrar : public ConEntornoAislado {
protected:
    void SetUp() override { grabadora.descargas = entorno.home() / "Descargas" / "sub"; }
    std::expected<std::string, std::string> guardar(const std::string& nombre, std::size_t tam) {
        return guardar_y_mostrar(app, nombre, std::vector<std::uint8_t>(tam, 'a'), grabadora.facilidades());
    }
    void esperar_mostrados(int n) {
        for (int i = 0; i < 6000 && grabadora.mostrados_total < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(grabadora.mostrados_total, n);
    }
    Grabadora grabadora;
    AplicacionPrueba app;
};

TEST_F(GuardarYMostrar, TamanoAntesQueNombreYNadaEnDiscoAlRechazar) {
    EXPECT_EQ(guardar("informe.docx", 0).error(), "tamano de fichero no permitido");
    EXPECT_EQ(guardar("informe.csv", 52428801).error(), "tamano de fichero no permitido");
    EXPECT_EQ(guardar("informe.docx", 10).error(), "nombre o tipo de fichero no permitido");
    EXPECT_FALSE(fs::exists(grabadora.descargas)) << "a refused save leaves no trace";

    const auto r = guardar("grande.csv", 52428800);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::file_size(*r), 52428800u);
    esperar_mostrados(1);
    EXPECT_EQ(grabadora.mostrados, std::vector<fs::path>{*r});
}

TEST_F(GuardarYMostrar, NombresLibresNumeradosSinSeguirEnlaces) {
    const std::string base = (grabadora.descargas / "informe").string();
    EXPECT_EQ(*guardar("informe.csv", 1), base + ".csv");
    // A folder and a dangling link take names too; the link is never followed.
    fs::create_directories(grabadora.descargas / "informe (2).csv");
    fs::create_symlink(entorno.raiz() / "fuera.csv", grabadora.descargas / "informe (3).csv");
    EXPECT_EQ(*guardar("informe.csv", 2), base + " (4).csv");
    EXPECT_EQ(*guardar("otra/ruta/informe.csv", 3), base + " (5).csv");
    EXPECT_FALSE(fs::exists(entorno.raiz() / "fuera.csv"));
    EXPECT_EQ(fs::file_size(base + ".csv"), 1u);
    EXPECT_EQ(fs::file_size(base + " (4).csv"), 2u);
}

TEST_F(GuardarYMostrar, DosGuardadosALaVezDanDosFicheros) {
    constexpr int kHilos = 8;
    std::vector<std::string> rutas(kHilos);
    std::vector<std::thread> hilos;
    std::atomic<bool> salida{false};
    for (int i = 0; i < kHilos; ++i) {
        hilos.emplace_back([&, i] {
            while (!salida) {
            }
            auto r = guardar("informe.csv", static_cast<std::size_t>(i + 1));
            rutas[i] = r ? *r : "error: " + r.error();
        });
    }
    salida = true;
    for (auto& h : hilos) h.join();
    std::set<std::string> distintas(rutas.begin(), rutas.end());
    EXPECT_EQ(distintas.size(), static_cast<std::size_t>(kHilos));
    EXPECT_TRUE(distintas.contains((grabadora.descargas / "informe (2).csv").string()));
    // Each file holds what its own save wrote.
    for (int i = 0; i < kHilos; ++i) {
        ASSERT_EQ(rutas[i].rfind("error", 0), std::string::npos) << rutas[i];
        EXPECT_EQ(fs::file_size(rutas[i]), static_cast<std::uintmax_t>(i + 1));
    }
}

TEST_F(GuardarYMostrar, CarpetaQueNoSePuedeCrear) {
    escribir_fichero(entorno.raiz() / "fichero", "x");
    grabadora.descargas = entorno.raiz() / "fichero" / "Descargas";
    const auto r = guardar("informe.csv", 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::make_error_code(std::errc::not_a_directory).message());
}

// A save into Downloads, unnamed until whole (or under a hidden name where the file system has no
// unnamed files), killed before each of its steps on the disk and then started again: the person's
// file of that name is untouched, the saved file stands whole under the next free name or not at
// all, and the start-up clean-up leaves nothing else. The name is taken only once the file is on the
// disk, and the folder is flushed before the page is told.
TEST(GuardarCortado, NadaAMediasBajoUnNombreNiRestosAlArrancar) {
    EntornoAislado entorno;
    const fs::path carpeta = entorno.home() / "Descargas";
    const std::vector<std::uint8_t> datos(300000, 'd');
    const std::string guardado(datos.begin(), datos.end());
    const auto nombres = [](std::uint64_t n) { return n == 1 ? std::string("informe.csv") : nombre_numerado("informe.csv", n); };
    for (const bool sin_anonimo : {false, true}) {
        SCOPED_TRACE(sin_anonimo ? "nombre oculto" : "sin nombre");
        fs::remove_all(carpeta);
        escribir_fichero(carpeta / "informe.csv", "de la persona");
        std::vector<std::string> pasos;
        const auto r = guardar_fichero_nuevo(carpeta, nombres, datos,
                                             {sin_anonimo, [&](std::string_view paso, const fs::path& ruta) {
                                                  pasos.push_back(std::string(paso) + " " +
                                                                  ruta.lexically_relative(carpeta).string());
                                              }});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, "informe (2).csv");
        ASSERT_FALSE(pasos.empty());
        EXPECT_EQ(pasos.front(), sin_anonimo ? "crear " + std::string(kPrefijoGuardado) + marca_proceso() +
                                                   pasos.front().substr(pasos.front().rfind('-'))
                                             : std::string("crear ."));
        const auto enlace = std::find(pasos.begin(), pasos.end(), "enlazar informe.csv");
        ASSERT_NE(enlace, pasos.end());
        EXPECT_EQ(*(enlace - 1), "sincronizar .") << "flushed before any name shows it";
        EXPECT_EQ(*(enlace + 1), "enlazar informe (2).csv");
        EXPECT_EQ(*(enlace + 2), "sincronizar .") << "the name on the disk before the answer";

        std::size_t cortes = 0;
        for (std::size_t n = 0;; ++n) {
            SCOPED_TRACE("corte " + std::to_string(n));
            fs::remove_all(carpeta);
            escribir_fichero(carpeta / "informe.csv", "de la persona");
            const ResultadoCorte corte = cortar_en_paso(n, [&](const GanchoDisco& g) {
                return guardar_fichero_nuevo(carpeta, nombres, datos, {sin_anonimo, g}).has_value();
            });
            ASSERT_NE(corte, ResultadoCorte::fallido);
            limpiar_restos_guardado(carpeta);
            const auto visto = arbol_de(carpeta);
            EXPECT_EQ(visto.at("informe.csv"), "de la persona");
            if (visto.size() == 2) {
                EXPECT_TRUE(visto.at("informe (2).csv") == guardado) << "half a file under its name";
            } else {
                EXPECT_EQ(visto.size(), 1u) << testing::PrintToString(visto.size());
            }
            if (corte == ResultadoCorte::terminado) {
                EXPECT_EQ(visto.size(), 2u);
                break;
            }
            ++cortes;
        }
        EXPECT_GE(cortes, 5u);
    }
}

TEST(AbrirUrlYEscritorioRemoto, SoloLoAdmitidoLlegaAlSistema) {
    Grabadora g;
    const auto f = g.facilidades();
    EXPECT_TRUE(abrir_url(" https://ejemplo.org/a b ", f));
    EXPECT_EQ(abrir_url("file:///etc/passwd", f).error(), "direccion no valida");
    EXPECT_TRUE(abrir_rdp(" [fe80::1]:3390 ", f));
    EXPECT_EQ(abrir_rdp("-x", f).error(), "direccion no valida");
    EXPECT_EQ(g.urls, std::vector<std::string>{"https://ejemplo.org/a%20b"});
    EXPECT_EQ(g.destinos, std::vector<std::string>{"[fe80::1]:3390"});
}

// --- the system's own facilities, against stand-in programs on PATH ---------------------------------

class ProgramasSuplentes : public ConEntornoAislado {
protected:
    void SetUp() override {
        bin_ = entorno.raiz() / "bin";
        fs::create_directories(bin_);
        const char* path = std::getenv("PATH");
        entorno.poner("PATH", bin_.string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    // A program that writes its arguments, one per line, to <name>.args and then exits with `codigo`
    // (saying `error` on standard error).
    fs::path suplente(const std::string& nombre, int codigo = 0, const std::string& error = "") {
        const fs::path args = entorno.raiz() / (nombre + ".args");
        escribir_fichero(bin_ / nombre, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                            args.string() + ".tmp'\nmv '" + args.string() + ".tmp' '" +
                                            args.string() + "'\n" +
                                            (error.empty() ? "" : "echo '" + error + "' >&2\n") + "exit " +
                                            std::to_string(codigo) + "\n");
        fs::permissions(bin_ / nombre, fs::perms::owner_all);
        return args;
    }
    static std::vector<std::string> lineas(const fs::path& fichero) {
        // Detached programs report when they are done by the file appearing (renamed in whole).
        for (int i = 0; i < 6000 && !fs::exists(fichero); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<std::string> r;
        std::ifstream f(fichero);
        for (std::string l; std::getline(f, l);) r.push_back(l);
        return r;
    }
    fs::path bin_;
};

TEST_F(ProgramasSuplentes, ElClienteDeEscritorioRemotoRecibeUnSoloArgumento) {
    const auto args = suplente("xfreerdp");
    ASSERT_TRUE(abrir_rdp_cmd("[fe80::1]:3390", "usuario que no se usa"));
    EXPECT_EQ(lineas(args), std::vector<std::string>{"/v:[fe80::1]:3390"});
}

TEST_F(ProgramasSuplentes, SinClienteDeEscritorioRemotoElErrorDelSistema) {
    // Only our (empty) folder to look in, whatever the machine has installed.
    entorno.poner("PATH", bin_.string());
    const auto r = lanzar_escritorio_remoto("equipo");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("xfreerdp"), std::string::npos) << r.error();
}

TEST_F(ProgramasSuplentes, ElNavegadorRecibeLaDireccionNormalizadaYSuFalloLlegaALaPagina) {
    const auto args = suplente("gio");
    ASSERT_TRUE(abrir_url_cmd("  https://Ejemplo.org/a b  "));
    EXPECT_EQ(lineas(args), (std::vector<std::string>{"open", "--", "https://ejemplo.org/a%20b"}));

    suplente("gio", 2, "gio: no hay aplicacion para https");
    const auto r = abrir_url_cmd("https://ejemplo.org/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "gio: no hay aplicacion para https");
}

TEST_F(ProgramasSuplentes, ElGestorDeFicherosSenalaElFicheroOAbreSuCarpeta) {
    const auto gdbus = suplente("gdbus");
    const fs::path fichero = entorno.home() / "Descargas" / "informe 'a' (2).csv";
    ASSERT_TRUE(mostrar_en_gestor_ficheros(fichero));
    const auto l = lineas(gdbus);
    ASSERT_EQ(l.size(), 12u);
    EXPECT_EQ(l[9], "org.freedesktop.FileManager1.ShowItems");
    EXPECT_EQ(l[10], "['file://" + (entorno.home() / "Descargas").string() + "/informe%20%27a%27%20%282%29.csv']");

    // No file manager answers: the folder is opened instead.
    suplente("gdbus", 1, "Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown");
    const auto gio = suplente("gio");
    ASSERT_TRUE(mostrar_en_gestor_ficheros(fichero));
    EXPECT_EQ(lineas(gio), (std::vector<std::string>{"open", "--", (entorno.home() / "Descargas").string()}));
}

TEST_F(ProgramasSuplentes, ElCierreTerminaLosLanzadoresQueNoAcaban) {
    // Launchers that never report back: closing ends them and the call, which otherwise waited for
    // their limits (30 s and 8 s) while holding the exit.
    for (const char* nombre : {"gio", "xdg-open", "gdbus"}) {
        escribir_fichero(bin_ / nombre, "#!/bin/sh\nexec sleep 600\n");
        fs::permissions(bin_ / nombre, fs::perms::owner_all);
    }
    AplicacionPrueba app(entorno.raiz());
    std::thread cierre([&app] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        app.pedir_cierre();
    });
    const auto url = abrir_url_cmd(app, "https://ejemplo.org/");
    cierre.join();
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), "gio se detuvo al cerrarse la aplicacion");
    // Once closing has begun, the file manager is not started at all, nor its folder opened.
    const auto gestor = mostrar_en_gestor_ficheros(entorno.home() / "informe.csv", app.al_cerrar());
    ASSERT_FALSE(gestor);
    EXPECT_EQ(gestor.error(), "gdbus se detuvo al cerrarse la aplicacion");
}

TEST_F(ProgramasSuplentes, UnaPaginaQueAbreUnaDireccionNoRetieneElHiloPrincipal) {
    // A page's call runs where the page's synchronous calls run: on the main thread, the one that
    // takes the person's close. A launcher that never reports back must not keep it there, or
    // closing could not even be asked until the launchers' limits (30 s each) had passed.
    escribir_fichero(bin_ / "gio", "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(bin_ / "gio", fs::perms::owner_all);
    AplicacionPrueba app(entorno.raiz());
    auto respuesta = std::make_shared<std::promise<std::string>>();
    auto futuro = respuesta->get_future();
    LlamadaComando llamada{"abrir_url_cmd", std::string(R"({"url":"https://ejemplo.org/"})"), "main",
                           "quendra-app://localhost",
                           [respuesta](RespuestaComando r) { respuesta->set_value(como_texto(r)); }};
    auto despacho = std::async(std::launch::async, [&app, &llamada] { return despachar_comando(app, std::move(llamada)); });
    // Only a guard against a hung test: the dispatch returns in milliseconds.
    const bool volvio = despacho.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(volvio) << "the dispatch waited for the launcher";
    EXPECT_NE(futuro.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Closing, asked from the main thread, ends the launcher and answers the call.
    app.pedir_cierre();
    EXPECT_TRUE(despacho.get());
    EXPECT_EQ(futuro.get(), "err:gio se detuvo al cerrarse la aplicacion");
}

}  // namespace
}  // namespace quendra::pruebas
