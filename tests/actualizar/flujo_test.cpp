// The update flow against an https download area with a private CA: what is fetched from where,
// what the window is asked and shown, the order of release, save and restart, and what a refused
// package leaves behind.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "acciones/abrir/liberacion.h"
#include "acciones/abrir/marcas.h"
#include "acciones/abrir/sincronizacion.h"
#include "acciones/actualizar/flujo.h"
#include "acciones/actualizar/pagina.h"
#include "app/instancia/enlaces.h"
#include "comun.h"
#include "plataforma/procesos.h"
#include "plataforma/versiones.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"
#include "soporte/pool_ocupado.h"
#include "soporte/zip_hostil.h"

namespace quendra {
namespace {

using namespace pruebas;
namespace fs = std::filesystem;

const std::string kPaquete = "/descargas/" + nombre_paquete_prueba("0.2.53");

class FlujoActualizacion : public ConEntornoAislado {
protected:
    FlujoActualizacion() {
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
            entorno.poner(v, std::nullopt);
        }
        fs::create_directories(carpeta);
        fs::create_directories(versiones / "0.2.52");
        escribir_fichero(versiones / "0.2.52" / "quendra-link", "anterior");
        fs::create_directory_symlink("0.2.52", versiones / "actual");
        configurar(servidor.base() + "/core/");
        paquete = paquete_con_marca(entorno.raiz() / "paquetes", "0.2.53", marca);

        auto e = std::make_shared<EntornoActualizacion>();
        e->version_actual = "0.2.52";
        e->clave_publica = claves.publica;
        e->autoridades = tls.autoridad;
        e->versiones = versiones;
        // The question's window, as the shell keeps it: one label, so a second question while one is
        // open cannot build its own.
        e->preguntar = [this](const std::string& nueva, const std::string& actual, std::function<void(FinPregunta)> r) {
            anotar("preguntar " + nueva + " " + actual);
            std::unique_lock l(mutex);
            if (!respuesta || abierta) {
                l.unlock();
                r(FinPregunta{RespuestaActualizar::sin_ventana, {}});
                return;
            }
            const FinPregunta fin{*respuesta ? RespuestaActualizar::acepta : RespuestaActualizar::rechaza,
                                  [this] { anotar("cerrar"); }};
            if (dejar_abierta) {
                abierta = [r, fin](bool acepta) {
                    r(acepta ? fin : FinPregunta{RespuestaActualizar::rechaza, fin.cerrar});
                };
                preguntada.notify_all();
                return;
            }
            l.unlock();
            r(fin);
        };
        e->progreso = [this](std::string carga) { anotar("progreso " + carga); };
        e->liberar_todos = [this] { anotar("liberar"); };
        e->guardar_estado = [this] { anotar("guardar"); };
        e->salir = [this](int codigo) {
            anotar("salir " + std::to_string(codigo));
            return true;
        };
        entorno_act = e;
        app.fijar_entorno_actualizacion(e);
    }

    void configurar(const std::string& direccion) {
        escribir_fichero(carpeta / "config.json", "{\"servidor\":\"" + direccion + "\"}");
    }

    // The manifest offers `version`, naming the package `nombre` on another host.
    void ofrecer(const std::string& version, const std::string& firma,
                 const std::string& nombre = nombre_paquete_prueba("0.2.53")) {
        servidor.servir("/descargas/latest.json",
                        manifiesto_comun(version, "https://otro.example/lanzamientos/v2/" + nombre, firma));
    }

    void anotar(std::string paso) {
        std::lock_guard l(mutex);
        pasos.push_back(std::move(paso));
    }
    std::vector<std::string> pasos_sin_progreso() {
        std::lock_guard l(mutex);
        std::vector<std::string> r;
        for (const auto& p : pasos) {
            if (!p.starts_with("progreso {\"descargado\"")) r.push_back(p);
        }
        return r;
    }

    // A run started as a task, with the declined version of its owner.
    std::future<std::expected<void, std::string>> empezar(VersionRechazada de) {
        auto fin = std::make_shared<std::promise<std::expected<void, std::string>>>();
        auto futuro = fin->get_future();
        app.lanzar_tarea([this, fin, de] {
            preguntar_actualizacion(app, entorno_act, de, [fin](auto r) { fin->set_value(std::move(r)); });
        });
        return futuro;
    }
    // One run to its end, with the watcher's declined version.
    std::expected<void, std::string> ronda() {
        auto futuro = empezar(rechazada);
        if (futuro.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "la ronda no termino";
            return std::unexpected("sin fin");
        }
        return futuro.get();
    }

    // A page's updater that has found 0.2.53 offered and downloaded it; none when it could not.
    std::unique_ptr<ActualizadorPagina> pagina_con_descarga() {
        servidor.servir(kPaquete, paquete);
        ofrecer("0.2.53", firmar(claves, zip, false));
        auto u = std::make_unique<ActualizadorPagina>(servidor.base() + "/descargas/latest.json");
        if (!u->buscar(*entorno_act) || !u->descargar(*entorno_act, {})) return nullptr;
        return u;
    }

    // A new start of the application: nothing installed yet in this run.
    void otra_ejecucion() {
        auto e = std::make_shared<EntornoActualizacion>(*entorno_act);
        e->instalacion = nueva_fase_instalacion();
        entorno_act = e;
        app.fijar_entorno_actualizacion(e);
    }

    // A page's install while no other runs: it ends before the call returns.
    static std::expected<void, std::string> instalar(ActualizadorPagina& u, const EntornoActualizacion& e) {
        std::optional<ResultadoInstalacion> r;
        u.instalar(e, [&r](ResultadoInstalacion fin) { r = std::move(fin); });
        if (!r) {
            ADD_FAILURE() << "the install had not ended when the call returned";
            return std::unexpected("sin fin");
        }
        return *r;
    }

    bool intacta() {
        return fs::read_symlink(versiones / "actual") == "0.2.52" && !fs::exists(versiones / "0.2.53");
    }

    fs::path carpeta = entorno.raiz() / "app";
    fs::path versiones = entorno.datos() / "com.quendra.desktop" / "versiones";
    fs::path marca = entorno.raiz() / "marca";
    ClavesMinisign claves = crear_claves(entorno.raiz() / "claves", "quendra");
    MaterialTls tls = crear_material_tls(entorno.raiz() / "tls");
    DescargasHttps servidor{tls};
    AplicacionPrueba app{carpeta};
    std::shared_ptr<const EntornoActualizacion> entorno_act;
    VersionRechazada rechazada = std::make_shared<std::optional<std::string>>();
    std::optional<bool> respuesta = true;  // none: the window cannot be built
    bool dejar_abierta = false;            // the question stays open until the test answers it
    std::function<void(bool)> abierta;     // answers the open question
    std::condition_variable preguntada;
    fs::path zip = entorno.raiz() / "paquetes" / nombre_paquete_prueba("0.2.53");
    std::string paquete;
    std::mutex mutex;
    std::vector<std::string> pasos;
};

// Both signature forms: the package comes from the configured server's download area, is verified
// and unpacked, then the documents are released, the state saved, "actual" switched, and the new
// version started with the old process's id before this one exits.
TEST_F(FlujoActualizacion, UnaActualizacionBuenaSeInstalaYArrancaLaNueva) {
    for (const bool legado : {false, true}) {
        SCOPED_TRACE(legado ? "Ed" : "ED");
        otra_ejecucion();
        fs::remove(versiones / "actual");
        fs::create_directory_symlink("0.2.52", versiones / "actual");
        fs::remove_all(versiones / "0.2.53");
        fs::remove(marca);
        pasos.clear();
        servidor.servir(kPaquete, paquete);
        ofrecer("0.2.53", firmar(claves, zip, legado));

        ASSERT_TRUE(ronda().has_value());
        EXPECT_EQ(pasos_sin_progreso(), (std::vector<std::string>{"preguntar 0.2.53 0.2.52",
                                                                  "progreso {\"instalando\":true}", "liberar",
                                                                  "guardar", "salir 0"}));
        {
            std::lock_guard l(mutex);
            ASSERT_GE(pasos.size(), 3u);
            EXPECT_EQ(pasos[pasos.size() - 5], "progreso {\"descargado\":" + std::to_string(paquete.size()) +
                                                   ",\"total\":" + std::to_string(paquete.size()) + "}");
        }
        EXPECT_EQ(fs::read_symlink(versiones / "actual"), "0.2.53");
        EXPECT_TRUE(fs::exists(versiones / "0.2.52" / "quendra-link")) << "the previous version stays";
        // The new program was started detached with the wait argument.
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(marca) && std::chrono::steady_clock::now() < limite) ::usleep(20000);
        EXPECT_EQ(leer_fichero(marca), "--tras-actualizar=" + std::to_string(::getpid()) + "\n");
    }
    const auto p = servidor.peticiones();
    EXPECT_EQ(p, (std::vector<std::string>{"/descargas/latest.json", kPaquete, "/descargas/latest.json", kPaquete}));
}

TEST_F(FlujoActualizacion, SinLongitudLaBarraEsperaHastaInstalar) {
    servidor.servir(kPaquete, paquete, false);
    ofrecer("0.2.53", firmar(claves, zip, false));
    ASSERT_TRUE(ronda().has_value());
    std::lock_guard l(mutex);
    EXPECT_TRUE(std::find(pasos.begin(), pasos.end(), "progreso {\"descargado\":" + std::to_string(paquete.size()) +
                                                          ",\"total\":0}") != pasos.end());
}

// A package that does not verify: "instalando" is shown first, then the window closes; nothing is
// released and the installed version is untouched; the version is asked about again next time.
TEST_F(FlujoActualizacion, UnPaqueteQueNoVerificaNoSeInstala) {
    const ClavesMinisign otra = crear_claves(entorno.raiz() / "claves", "otra");
    std::string alterado = paquete;
    alterado[alterado.size() / 2] ^= 1;
    const std::vector<std::tuple<const char*, std::string, std::string>> casos = {
        {"otra clave", paquete, firmar(otra, zip, false)},
        {"byte cambiado", alterado, firmar(claves, zip, false)},
        {"no es un zip firmado", "hola", firmar(claves, zip, true)},
    };
    for (const auto& [nombre, cuerpo, firma] : casos) {
        SCOPED_TRACE(nombre);
        pasos.clear();
        servidor.servir(kPaquete, cuerpo);
        ofrecer("0.2.53", firma);
        const auto r = ronda();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(pasos_sin_progreso(),
                  (std::vector<std::string>{"preguntar 0.2.53 0.2.52", "progreso {\"instalando\":true}", "cerrar"}));
        EXPECT_TRUE(intacta());
        EXPECT_FALSE(rechazada->has_value());
    }
}

// A signed package whose directories the ZIP reader would read more than once, or that declares
// more entries than the bound, is refused before it is read: nothing is released or switched. The
// package as it was written installs.
TEST_F(FlujoActualizacion, UnZipQueElLectorLeeriaDeMasNoSeInstala) {
    const auto casos = casos_zip_hostiles(paquete, "el paquete no es un archivo ZIP valido: ");
    for (const auto& [nombre, cuerpo, esperado] : casos) {
        SCOPED_TRACE(nombre);
        otra_ejecucion();
        pasos.clear();
        escribir_fichero(zip, cuerpo);
        servidor.servir(kPaquete, cuerpo);
        ofrecer("0.2.53", firmar(claves, zip, false));
        const auto r = ronda();
        if (esperado.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(fs::read_symlink(versiones / "actual"), "0.2.53");
            continue;
        }
        EXPECT_EQ(r ? "instalado" : r.error(), esperado);
        EXPECT_EQ(pasos_sin_progreso(),
                  (std::vector<std::string>{"preguntar 0.2.53 0.2.52", "progreso {\"instalando\":true}", "cerrar"}));
        EXPECT_TRUE(intacta());
    }
}

// A signed package holding the launcher but not the application it becomes would leave every entry
// starting a launcher with nothing to become: it is refused before anything is released or
// switched, and the link handler's desktop entry, run by a desktop's own launcher, still starts the
// running version with the link.
TEST_F(FlujoActualizacion, UnPaqueteSinLaAplicacionNoSeInstala) {
    // The running version as an update leaves it: the real launcher, and an application that notes
    // its version and what the launcher handed it.
    const fs::path v52 = fs::canonical(versiones / "0.2.52");
    const fs::path arrancada = entorno.raiz() / "arrancada";
    fs::remove(v52 / "quendra-link");
    fs::copy_file(QUENDRA_LANZADOR, v52 / "quendra-link");
    escribir_fichero(v52 / "quendra-dazo",
                     "#!/bin/sh\necho 0.2.52 \"$QUENDRA_ARGUMENTOS\" > '" + arrancada.string() + "'\n");
    fs::permissions(v52 / "quendra-dazo", fs::perms::owner_all);
    const fs::path entrada = entorno.raiz() / "quendra-enlaces.desktop";
    escribir_fichero(entrada, fichero_escritorio_enlaces(lanzador_de(v52 / "quendra-dazo", versiones)));

    crear_zip(zip, {{"quendra-link", leer_fichero(QUENDRA_LANZADOR), 0100755}, {"lib/datos.txt", "0.2.53"}});
    servidor.servir(kPaquete, leer_fichero(zip));
    ofrecer("0.2.53", firmar(claves, zip, false));
    const auto r = ronda();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "el paquete no contiene la aplicacion quendra-dazo");
    EXPECT_EQ(pasos_sin_progreso(),
              (std::vector<std::string>{"preguntar 0.2.53 0.2.52", "progreso {\"instalando\":true}", "cerrar"}));
    EXPECT_TRUE(intacta());
    std::vector<std::string> nombres;
    for (const auto& e : fs::directory_iterator(versiones)) nombres.push_back(e.path().filename().string());
    std::sort(nombres.begin(), nombres.end());
    EXPECT_EQ(nombres, (std::vector<std::string>{"0.2.52", "actual"}));

    const std::string enlace = "quendra://abrir?clave=7";
    OrdenPrograma gio;
    gio.programa = "gio";
    gio.argumentos = {"launch", entrada.string(), enlace};
    gio.limite = std::chrono::seconds(30);
    const auto lanzado = ejecutar_programa(gio);
    ASSERT_TRUE(lanzado && lanzado->codigo == 0) << (lanzado ? lanzado->errores : lanzado.error());
    // gio starts the entry's program and returns; the application notes its start a moment later.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(arrancada) && std::chrono::steady_clock::now() < limite) ::usleep(20000);
    EXPECT_EQ(leer_fichero(arrancada), "0.2.52 " + std::to_string(enlace.size()) + ":" + enlace + "\n");
}

// A validly signed package offered as something it is not: under another version, or renamed
// after signing. minisign's trusted comment names the file it signed, and that name carries the
// version: either lie is refused before anything is unpacked, and nothing counts as declined.
TEST_F(FlujoActualizacion, UnPaqueteReetiquetadoNoSeInstala) {
    const std::string firma = firmar(claves, zip, false);
    const std::string otro_nombre = nombre_paquete_prueba("0.2.54");
    struct Caso {
        const char* nombre;
        std::string version;
        std::string paquete;  // name in the manifest and on the server
        std::string firma;
        const char* error;
    };
    const std::vector<Caso> casos = {
        {"0.2.53 ofrecido como 99.0.0", "99.0.0", nombre_paquete_prueba("0.2.53"), firma, "version ofrecida 99.0.0"},
        {"renombrado tras firmar", "0.2.54", otro_nombre, firma, "no es el fichero firmado"},
        {"renombrado y ofrecido como 99.0.0", "99.0.0", nombre_paquete_prueba("99.0.0"), firma,
         "no es el fichero firmado"},
        {"firmado con un comentario que no nombra el fichero", "0.2.53", nombre_paquete_prueba("0.2.53"),
         firmar(claves, zip, false, "quendra-link 0.2.53"), "no dice que fichero"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        pasos.clear();
        servidor.servir("/descargas/" + c.paquete, paquete);
        ofrecer(c.version, c.firma, c.paquete);
        const auto r = ronda();
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        EXPECT_EQ(pasos_sin_progreso(), (std::vector<std::string>{"preguntar " + c.version + " 0.2.52",
                                                                  "progreso {\"instalando\":true}", "cerrar"}));
        EXPECT_TRUE(intacta());
        EXPECT_FALSE(fs::exists(versiones / c.version));
        EXPECT_FALSE(rechazada->has_value());
    }
}

// Each package is signed by the maker under its own name and offered as 1.3.0, to the
// application's own update and to a page's: only a name in which 1.3.0 is followed by one of the
// published tails installs as 1.3.0; a signed pre-release, build or longer number never does (else
// the real 1.3.0 would never be offered again, not being newer).
TEST_F(FlujoActualizacion, SoloElPaqueteDeLaVersionSeInstalaComoElla) {
    const std::string plataforma(plataforma_actualizacion());
    const std::pair<std::string, const char*> casos[] = {
        {"quendra-link-1.3.0-rc.1-" + plataforma + ".zip", "no termina tras la version ofrecida 1.3.0"},
        {"quendra-link-1.3.0+build.5-" + plataforma + ".zip", "no termina tras la version ofrecida 1.3.0"},
        {"quendra-link-11.3.0-" + plataforma + ".zip", "no lleva la version ofrecida 1.3.0"},
        {"quendra-link-1.3.0.1-" + plataforma + ".zip", "no termina tras la version ofrecida 1.3.0"},
        {"quendra-link-v1.3.0-" + plataforma + ".zip", nullptr},
        {"quendra-link_1.3.0_amd64.zip", nullptr},
    };
    for (const auto& [nombre, error] : casos) {
        const fs::path firmado = entorno.raiz() / "firmados" / nombre;
        fs::create_directories(firmado.parent_path());
        fs::copy_file(zip, firmado, fs::copy_options::overwrite_existing);
        servidor.servir("/descargas/" + nombre, paquete);
        ofrecer("1.3.0", firmar(claves, firmado, false), nombre);
        for (const bool de_pagina : {false, true}) {
            SCOPED_TRACE(nombre + (de_pagina ? " (pagina)" : " (propia)"));
            otra_ejecucion();
            fs::remove(versiones / "actual");
            fs::create_directory_symlink("0.2.52", versiones / "actual");
            fs::remove_all(versiones / "1.3.0");
            fs::remove(marca);
            std::expected<void, std::string> r;
            if (de_pagina) {
                ActualizadorPagina u(servidor.base() + "/descargas/latest.json");
                ASSERT_TRUE(u.buscar(*entorno_act));
                r = u.descargar(*entorno_act, {});
                if (r) r = instalar(u, *entorno_act);
            } else {
                r = ronda();
            }
            if (error != nullptr) {
                ASSERT_FALSE(r.has_value());
                EXPECT_NE(r.error().find(error), std::string::npos) << r.error();
                EXPECT_TRUE(intacta());
                EXPECT_FALSE(fs::exists(versiones / "1.3.0"));
                continue;
            }
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(fs::read_symlink(versiones / "actual"), "1.3.0");
            // The started version's note, before the next case starts another.
            const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!fs::exists(marca) && std::chrono::steady_clock::now() < limite) ::usleep(20000);
            EXPECT_TRUE(fs::exists(marca));
        }
    }
}

// While the watcher's question is open, a second run (the page's check) cannot build a window of
// its own: that counts as "no" for the second run alone. The first question stays open, is not
// remembered as declined, and its "yes" still installs.
TEST_F(FlujoActualizacion, UnaSegundaRondaSinVentanaNoCierraLaPreguntaDeLaPrimera) {
    servidor.servir(kPaquete, paquete);
    ofrecer("0.2.53", firmar(claves, zip, false));
    dejar_abierta = true;
    auto primera = empezar(rechazada);
    {
        std::unique_lock l(mutex);
        ASSERT_TRUE(preguntada.wait_for(l, std::chrono::seconds(60), [this] { return bool(abierta); }));
    }
    auto de_la_pagina = std::make_shared<std::optional<std::string>>();
    auto segunda = empezar(de_la_pagina);
    ASSERT_EQ(segunda.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(segunda.get().has_value());
    EXPECT_EQ(*de_la_pagina, "0.2.53");
    EXPECT_FALSE(rechazada->has_value());
    EXPECT_EQ(pasos_sin_progreso(), (std::vector<std::string>{"preguntar 0.2.53 0.2.52", "preguntar 0.2.53 0.2.52"}))
        << "nothing closed";
    EXPECT_EQ(primera.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the first run still asks";

    std::function<void(bool)> responder;
    {
        std::lock_guard l(mutex);
        responder = std::exchange(abierta, nullptr);
    }
    // Every pool thread is busy when the "yes" comes: the download and install do not wait for one.
    PoolOcupado ocupado([this](std::function<void()> t) { app.lanzar_tarea(std::move(t)); }, 2);
    responder(true);
    ASSERT_EQ(primera.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ocupado.soltar();
    const auto r = primera.get();
    EXPECT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(pasos_sin_progreso(),
              (std::vector<std::string>{"preguntar 0.2.53 0.2.52", "preguntar 0.2.53 0.2.52",
                                        "progreso {\"instalando\":true}", "liberar", "guardar", "salir 0"}));
    EXPECT_EQ(fs::read_symlink(versiones / "actual"), "0.2.53");
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marca) && std::chrono::steady_clock::now() < limite) ::usleep(20000);
}

TEST_F(FlujoActualizacion, DescargaFallidaNoCuentaComoRechazo) {
    ofrecer("0.2.53", firmar(claves, zip, false));
    const auto r = ronda();  // no package served: 404
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("404"), std::string::npos) << r.error();
    EXPECT_EQ(pasos_sin_progreso(), (std::vector<std::string>{"preguntar 0.2.53 0.2.52", "cerrar"}));
    EXPECT_FALSE(rechazada->has_value());
    EXPECT_TRUE(intacta());
}

// "No" (or a window that cannot be built) is remembered by the watcher's run for that version
// only; the command asks again.
TEST_F(FlujoActualizacion, UnRechazoSeRecuerdaSoloEnElVigilante) {
    respuesta = false;
    ofrecer("0.2.53", firmar(claves, zip, false));
    ASSERT_TRUE(ronda().has_value());
    EXPECT_EQ(*rechazada, "0.2.53");
    ASSERT_TRUE(ronda().has_value());
    EXPECT_EQ(pasos_sin_progreso(), (std::vector<std::string>{"preguntar 0.2.53 0.2.52", "cerrar"}));

    ofrecer("0.2.54", firmar(claves, zip, false));
    respuesta.reset();
    pasos.clear();
    ASSERT_TRUE(ronda().has_value());
    EXPECT_EQ(*rechazada, "0.2.54");
    EXPECT_EQ(pasos_sin_progreso(), (std::vector<std::string>{"preguntar 0.2.54 0.2.52"})) << "no window to close";

    ofrecer("0.2.53", firmar(claves, zip, false));
    respuesta = false;
    pasos.clear();
    const auto r = buscar_actualizacion_cmd(app);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, "0.2.53");
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pasos_sin_progreso().size() < 2 && std::chrono::steady_clock::now() < limite) ::usleep(20000);
    EXPECT_EQ(pasos_sin_progreso(), (std::vector<std::string>{"preguntar 0.2.53 0.2.52", "cerrar"}));
    for (const auto& p : servidor.peticiones()) EXPECT_NE(p, kPaquete);
}

TEST_F(FlujoActualizacion, IgualOAnteriorEstaAlDiaSinPedirPaquete) {
    servidor.servir(kPaquete, paquete);
    for (const char* version : {"0.2.52", "0.2.51", "0.2.52+7", "0.2.52-rc.1"}) {
        ofrecer(version, firmar(claves, zip, false));
        EXPECT_EQ(buscar_actualizacion_cmd(app), "al_dia") << version;
        ASSERT_TRUE(ronda().has_value());
    }
    for (const auto& p : servidor.peticiones()) EXPECT_EQ(p, "/descargas/latest.json");
    EXPECT_TRUE(pasos_sin_progreso().empty());
    EXPECT_TRUE(intacta());
}

TEST_F(FlujoActualizacion, SinServidorHttpsNoSeEnviaNada) {
    ServidorPrueba http(OpcionesServidor{.direccion = "127.0.0.2", .rutas_documentos = false});
    configurar(http.base() + "/core/");
    auto r = buscar_actualizacion_cmd(app);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("https"), std::string::npos) << r.error();
    EXPECT_FALSE(ronda().has_value());
    fs::remove(carpeta / "config.json");
    EXPECT_EQ(buscar_actualizacion_cmd(app), std::unexpected(std::string("sin servidor")));
    EXPECT_TRUE(ronda().has_value());
    EXPECT_TRUE(http.peticiones().empty());
    EXPECT_TRUE(servidor.peticiones().empty());
    EXPECT_TRUE(pasos_sin_progreso().empty());
}

// The watcher: a first run after its first wait, the next one only once a run has ended.
TEST_F(FlujoActualizacion, ElVigilanteEsperaEntreRondas) {
    respuesta = false;
    ofrecer("0.2.53", firmar(claves, zip, false));
    std::mutex m;
    std::vector<std::pair<std::chrono::steady_clock::duration, std::function<void()>>> esperas;
    vigilar_actualizaciones(app, entorno_act, [&](auto espera, std::function<void()> f) {
        std::lock_guard l(m);
        esperas.emplace_back(espera, std::move(f));
    });
    ASSERT_EQ(esperas.size(), 1u);
    EXPECT_EQ(esperas[0].first, std::chrono::seconds(30));
    EXPECT_TRUE(servidor.peticiones().empty());
    for (int i = 1; i <= 2; ++i) {
        std::function<void()> siguiente;
        {
            std::lock_guard l(m);
            siguiente = esperas.back().second;
        }
        siguiente();  // the run itself, here on the test's thread
        std::lock_guard l(m);
        ASSERT_EQ(esperas.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(esperas.back().first, std::chrono::hours(6));
    }
    // The second run did not ask again about the declined version.
    EXPECT_EQ(pasos_sin_progreso(), (std::vector<std::string>{"preguntar 0.2.53 0.2.52", "cerrar"}));
    EXPECT_EQ(servidor.peticiones().size(), 2u);
}

// The updater a page drives, step by step, against its own manifest address (not the configured
// server): a check, a verified download, and an install that releases, saves and restarts exactly
// like the application's own update.
TEST_F(FlujoActualizacion, UnaPaginaBuscaDescargaEInstalaPasoAPaso) {
    configurar("https://127.0.0.2:1/core/");  // never asked: the page's updater has its own address
    ActualizadorPagina u(servidor.base() + "/descargas/latest.json");
    const auto progreso = [this](std::uint64_t d, std::uint64_t t) {
        anotar("bajado " + std::to_string(d) + "/" + std::to_string(t));
    };

    auto sin_oferta = u.descargar(*entorno_act, progreso);
    ASSERT_FALSE(sin_oferta);
    EXPECT_NE(sin_oferta.error().find("ofrecida"), std::string::npos);
    servidor.servir("/descargas/latest.json", R"({"version":"0.2.52"})");
    auto al_dia = u.buscar(*entorno_act);
    ASSERT_TRUE(al_dia) << al_dia.error();
    EXPECT_FALSE(*al_dia);

    servidor.servir(kPaquete, paquete);
    ofrecer("0.2.53", firmar(claves, zip, false));
    auto instalar_antes = instalar(u, *entorno_act);
    ASSERT_FALSE(instalar_antes);
    EXPECT_NE(instalar_antes.error().find("descargada"), std::string::npos);
    auto ofrecida = u.buscar(*entorno_act);
    ASSERT_TRUE(ofrecida && *ofrecida);
    EXPECT_EQ((*ofrecida)->version, "0.2.53");
    EXPECT_EQ((*ofrecida)->actual, "0.2.52");

    ASSERT_TRUE(u.descargar(*entorno_act, progreso));
    EXPECT_EQ(pasos.back(), "bajado " + std::to_string(paquete.size()) + "/" + std::to_string(paquete.size()));
    EXPECT_TRUE(intacta()) << "downloading installs nothing";
    pasos.clear();

    ASSERT_TRUE(instalar(u, *entorno_act));
    EXPECT_EQ(pasos, (std::vector<std::string>{"liberar", "guardar", "salir 0"}));
    EXPECT_EQ(fs::read_symlink(versiones / "actual"), "0.2.53");
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marca) && std::chrono::steady_clock::now() < limite) ::usleep(20000);
    EXPECT_EQ(leer_fichero(marca), "--tras-actualizar=" + std::to_string(::getpid()) + "\n");
    // The package came from the manifest's own origin, whatever host the manifest named.
    EXPECT_EQ(servidor.peticiones(), (std::vector<std::string>{"/descargas/latest.json", "/descargas/latest.json",
                                                               kPaquete}));
}

// A package that does not verify, or is offered as another version, is refused as it is downloaded
// and leaves nothing to install; a newer offer forgets a package downloaded for an older one.
TEST_F(FlujoActualizacion, UnaPaginaNoInstalaLoQueNoVerificaNiUnaOfertaAnterior) {
    ActualizadorPagina u(servidor.base() + "/descargas/latest.json");
    servidor.servir(kPaquete, paquete);
    ofrecer("0.2.53", firmar(crear_claves(entorno.raiz() / "claves", "otra"), zip, false));
    ASSERT_TRUE(u.buscar(*entorno_act));
    ASSERT_FALSE(u.descargar(*entorno_act, {}));
    ASSERT_FALSE(instalar(u, *entorno_act));
    // Signed, but offered as another version.
    ofrecer("99.0.0", firmar(claves, zip, false));
    ASSERT_TRUE(u.buscar(*entorno_act));
    const auto reetiquetado = u.descargar(*entorno_act, {});
    ASSERT_FALSE(reetiquetado);
    EXPECT_NE(reetiquetado.error().find("version ofrecida 99.0.0"), std::string::npos) << reetiquetado.error();
    ASSERT_FALSE(instalar(u, *entorno_act));

    ofrecer("0.2.53", firmar(claves, zip, false));
    ASSERT_TRUE(u.buscar(*entorno_act));
    ASSERT_TRUE(u.descargar(*entorno_act, {}));
    ofrecer("0.2.54", firmar(claves, zip, false));
    ASSERT_TRUE(u.buscar(*entorno_act));
    auto r = instalar(u, *entorno_act);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("descargada"), std::string::npos);
    EXPECT_TRUE(pasos.empty()) << "nothing released, nothing saved";
    EXPECT_TRUE(intacta());
}

std::string texto(const ResultadoInstalacion& r) { return r ? "instalada" : r.error(); }

// What a request's end says and which thread said it.
struct FinOido {
    std::promise<std::pair<std::string, std::thread::id>> fin;
    std::future<std::pair<std::string, std::thread::id>> oido = fin.get_future();
    FinActualizacion al_terminar() {
        return [this](ResultadoInstalacion r) { fin.set_value({texto(r), std::this_thread::get_id()}); };
    }
    bool llego() { return oido.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

// The application's own update is accepted and, while its install gives the documents back, the
// page asks to install the same version twice: both requests join it, return at once and hear its
// outcome when it ends, from the thread that ran it; the page's download-and-install downloads
// nothing. The package is unpacked, the new version started and the exit asked for once. A request
// for another version meanwhile is told which one is being installed, and one after the install
// hears of its success with nothing running again.
TEST_F(FlujoActualizacion, DosPeticionesDeInstalarSonUnaInstalacion) {
    auto pagina = pagina_con_descarga();
    ASSERT_TRUE(pagina);
    ActualizadorPagina& u = *pagina;

    std::promise<void> dentro;
    std::promise<void> seguir;
    auto seguir_f = seguir.get_future().share();
    std::thread::id hilo_instalacion;
    auto e = std::make_shared<EntornoActualizacion>(*entorno_act);
    e->liberar_todos = [&] {
        anotar("liberar");
        hilo_instalacion = std::this_thread::get_id();
        dentro.set_value();
        seguir_f.wait();
    };
    // Entered twice by one start of the new version: switching "actual", then starting it.
    e->antes_del_cierre = [this](const std::function<void()>& paso) {
        anotar("paso");
        paso();
        return true;
    };
    entorno_act = e;
    app.fijar_entorno_actualizacion(e);
    auto propia = empezar(rechazada);
    ASSERT_EQ(dentro.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    FinOido instalar_pagina;
    u.instalar(*entorno_act, instalar_pagina.al_terminar());
    FinOido bajar_e_instalar;
    u.descargar_e_instalar(*entorno_act, {}, bajar_e_instalar.al_terminar());
    EXPECT_FALSE(instalar_pagina.llego()) << "answered before the install it joined ended";
    EXPECT_FALSE(bajar_e_instalar.llego()) << "answered before the install it joined ended";
    FinOido otra_version;
    ActualizacionOfrecida nueva;
    nueva.version = "0.2.54";
    bool preparada = false;
    aplicar_paquete(
        *entorno_act, nueva,
        [&]() -> std::expected<PaqueteListo, std::string> {
            preparada = true;
            return std::unexpected("sin paquete");
        },
        otra_version.al_terminar());
    ASSERT_TRUE(otra_version.llego());
    EXPECT_EQ(otra_version.oido.get().first, "ya se esta instalando la version 0.2.53");
    EXPECT_FALSE(preparada);

    seguir.set_value();
    ASSERT_EQ(propia.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(texto(propia.get()), "instalada");
    for (FinOido* unida : {&instalar_pagina, &bajar_e_instalar}) {
        ASSERT_EQ(unida->oido.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto [fin, hilo] = unida->oido.get();
        EXPECT_EQ(fin, "instalada");
        EXPECT_EQ(hilo, hilo_instalacion) << "told by the install's own thread";
    }
    const std::vector<std::string> una_vez = {"preguntar 0.2.53 0.2.52", "progreso {\"instalando\":true}",
                                               "liberar", "guardar", "paso", "paso", "salir 0"};
    EXPECT_EQ(pasos_sin_progreso(), una_vez);
    const auto p = servidor.peticiones();
    EXPECT_EQ(std::count(p.begin(), p.end(), kPaquete), 2) << "the page's download and the application's own";
    EXPECT_EQ(fs::read_symlink(versiones / "actual"), "0.2.53");

    EXPECT_EQ(texto(instalar(u, *entorno_act)), "instalada");
    EXPECT_EQ(pasos_sin_progreso(), una_vez) << "nothing ran again";
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marca) && std::chrono::steady_clock::now() < limite) ::usleep(20000);
    EXPECT_EQ(leer_fichero(marca), "--tras-actualizar=" + std::to_string(::getpid()) + "\n");
}

// A request that joins an install hears how that install ended, whatever it was: a failed download,
// a download that died with an exception, or closing accepted before the join (the install stops
// before it switches anything, and the join is told so rather than waiting). After a failure the
// next request installs anew; during closing it is told at once that nothing is installed.
TEST_F(FlujoActualizacion, UnaPeticionUnidaOyeElFinDeLaInstalacionEnCurso) {
    // How the first install's package comes: refused, thrown, or closing accepted meanwhile.
    enum class Preparacion { falla, lanza, cierre };
    struct Caso {
        const char* nombre;
        Preparacion preparacion;
        std::string fin;
        std::string despues;  // a request once the first has ended
    };
    const Caso casos[] = {
        {"la descarga falla", Preparacion::falla, "no se pudo descargar la actualizacion: el servidor respondio 503",
         "instalada"},
        {"la descarga lanza", Preparacion::lanza, "no se pudo instalar la actualizacion: sin memoria", "instalada"},
        {"cierre aceptado", Preparacion::cierre, std::string(kCierreAntesDelCambio), std::string(kCierreAntesDelCambio)},
    };
    servidor.servir(kPaquete, paquete);
    ofrecer("0.2.53", firmar(claves, zip, false));
    ActualizadorPagina u(servidor.base() + "/descargas/latest.json");
    const auto ofrecida = u.buscar(*entorno_act);
    ASSERT_TRUE(ofrecida && *ofrecida);
    ASSERT_TRUE(u.descargar(*entorno_act, {}));
    CarpetaDescarga descarga;
    ASSERT_TRUE(crear_carpeta_descarga(descarga));
    const auto bajado = bajar_y_verificar(*entorno_act, **ofrecida, descarga.ruta, {}, {});
    ASSERT_TRUE(bajado) << bajado.error();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove(versiones / "actual");
        fs::create_directory_symlink("0.2.52", versiones / "actual");
        fs::remove_all(versiones / "0.2.53");
        otra_ejecucion();
        pasos.clear();
        AplicacionPrueba aplicacion{carpeta};
        auto e = std::make_shared<EntornoActualizacion>(*entorno_act);
        e->cancelada = [&aplicacion] { return aplicacion.al_cerrar().stop_requested(); };
        e->antes_del_cierre = [&aplicacion](const std::function<void()>& paso) {
            return aplicacion.antes_del_cierre(paso);
        };
        std::promise<void> dentro;
        std::promise<void> seguir;
        auto seguir_f = seguir.get_future().share();
        std::thread::id hilo_instalacion;
        FinOido primera;
        const bool cierre = c.preparacion == Preparacion::cierre;
        std::thread hilo([&] {
            EXPECT_NO_THROW(aplicar_paquete(
                *e, **ofrecida,
                [&]() -> std::expected<PaqueteListo, std::string> {
                    hilo_instalacion = std::this_thread::get_id();
                    dentro.set_value();
                    seguir_f.wait();
                    if (c.preparacion == Preparacion::lanza) throw std::runtime_error("sin memoria");
                    if (!cierre) return std::unexpected("no se pudo descargar la actualizacion: el servidor respondio 503");
                    return PaqueteListo{*bajado};
                },
                primera.al_terminar()));
        });
        ASSERT_EQ(dentro.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        if (cierre) aplicacion.pedir_cierre();
        FinOido unida;
        u.instalar(*e, unida.al_terminar());
        EXPECT_FALSE(unida.llego());
        seguir.set_value();
        hilo.join();
        ASSERT_TRUE(primera.llego());
        ASSERT_TRUE(unida.llego()) << "told before the install's thread is done";
        const auto [fin, desde] = unida.oido.get();
        EXPECT_EQ(fin, c.fin);
        EXPECT_EQ(primera.oido.get().first, c.fin);
        EXPECT_EQ(desde, hilo_instalacion);
        EXPECT_TRUE(pasos_sin_progreso().empty()) << "nothing released, nothing saved";
        EXPECT_TRUE(intacta());

        EXPECT_EQ(texto(instalar(u, *e)), c.despues);
        if (cierre) {
            EXPECT_TRUE(pasos_sin_progreso().empty());
            EXPECT_TRUE(intacta());
        } else {
            EXPECT_EQ(pasos_sin_progreso(), (std::vector<std::string>{"liberar", "guardar", "salir 0"}));
            EXPECT_EQ(fs::read_symlink(versiones / "actual"), "0.2.53");
        }
    }
}

// The install gives the opened documents back as closing does: the sync loop's upload of the copy
// is held at the document server when the install starts and the copy has been saved again since.
// The install waits for that upload's answer and sends the last version after it, so the server
// ends with the copy's last version and the marker stands for it.
TEST_F(FlujoActualizacion, LaInstalacionEsperaLaSubidaEnCaminoYSubeLaUltimaVersion) {
    ServidorPrueba documentos;
    documentos.anadir_usuario("ana", "t-ana");
    documentos.anadir_documento("7", "v0");
    documentos.con_estado([](EstadoServidor& e) { e.documentos["7"].bloqueado_por = "ana"; });
    EstadoAbrir estado;
    estado.carpeta_sesion = entorno.raiz() / "sesion";
    fs::create_directories(estado.carpeta_sesion);
    const fs::path ruta = estado.carpeta_sesion / "informe - 7.txt";
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
    const auto guardar = [&](const std::string& contenido, fs::file_time_type hora) {
        escribir_fichero(ruta, contenido);
        fs::last_write_time(ruta, hora);
    };
    guardar("v0", base);
    {
        DocumentoAbierto d;
        d.clave = "7";
        d.nombre = "informe.txt";
        d.ruta = ruta.string();
        d.estado = "Abierto";
        d.servidor = documentos.base();
        d.token = "t-ana";
        d.abierto_en = RelojMonotono::now();
        d.renovar_en = RelojPared::now() + std::chrono::hours(1);
        d.mtime = base;
        d.bloqueo_activo = true;
        d.editable = true;
        estado.documentos.push_back(d);
    }
    std::atomic<bool> seguir{true};
    std::promise<void> bucle_terminado;
    OpcionesSincronizacion opciones;
    opciones.intervalo = std::chrono::milliseconds(40);
    opciones.seguir = [&seguir] { return seguir.load(); };
    app.lanzar_tarea([&] {
        bucle_sincronizacion(app, estado, opciones);
        bucle_terminado.set_value();
    });
    documentos.ajustar("PUT", "/api/documentos/7", {.puerta = true, .veces = 1});
    guardar("v1", base + std::chrono::hours(1));
    ASSERT_TRUE(documentos.esperar_retenidas(1));
    guardar("v2", base + std::chrono::hours(2));

    auto pagina = pagina_con_descarga();
    ASSERT_TRUE(pagina);
    ActualizadorPagina& u = *pagina;
    auto e = std::make_shared<EntornoActualizacion>(*entorno_act);
    e->liberar_todos = [&] {
        anotar("liberar");
        liberar_todos(app, estado, {.plazo_subidas = std::chrono::seconds(20), .limite = std::chrono::seconds(3), .relojes = {}});
    };
    std::expected<void, std::string> instalado = std::unexpected("sin fin");
    std::thread hilo([&] { instalado = instalar(u, *e); });
    // The install's release waits behind the upload on its way.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto en_cola = [&] {
        std::lock_guard lock(estado.lineas.mutex);
        return estado.lineas.esperando_al_cerrar > 0;
    };
    while (!en_cola() && std::chrono::steady_clock::now() < limite) ::usleep(5000);
    documentos.abrir_puertas();
    hilo.join();
    seguir = false;
    bucle_terminado.get_future().wait();
    // The state goes before the runtime: nothing of it may be on a line any more.
    const auto libres = [&] {
        std::lock_guard lock(estado.lineas.mutex);
        return estado.lineas.lineas.empty();
    };
    while (!libres() && std::chrono::steady_clock::now() < limite) ::usleep(5000);
    ASSERT_TRUE(libres());

    ASSERT_TRUE(instalado) << instalado.error();
    EXPECT_EQ(pasos, (std::vector<std::string>{"liberar", "guardar", "salir 0"}));
    std::vector<std::string> subidas;
    for (const auto& p : documentos.peticiones("PUT", "/api/documentos/7")) subidas.push_back(p.cuerpo);
    EXPECT_EQ(subidas, (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(documentos.documento("7")->contenido, "v2");
    EXPECT_EQ(documentos.documento("7")->bloqueado_por, "");
    EXPECT_TRUE(copia_al_dia(ruta));
}


// A step after the release that dies (saving the windows' state) fails the install as any other
// failure after the release does: this version goes on running, so its documents are taken up again.
TEST_F(FlujoActualizacion, UnFalloInesperadoTrasLaLiberacionDevuelveLosDocumentos) {
    auto pagina = pagina_con_descarga();
    ASSERT_TRUE(pagina);
    ActualizadorPagina& u = *pagina;
    pasos.clear();
    auto e = std::make_shared<EntornoActualizacion>(*entorno_act);
    e->guardar_estado = [this] {
        anotar("guardar");
        throw std::runtime_error("disco lleno");
    };
    e->reanudar_documentos = [this] { anotar("reanudar"); };
    EXPECT_EQ(texto(instalar(u, *e)), "no se pudo instalar la actualizacion: disco lleno");
    EXPECT_EQ(pasos_sin_progreso(), (std::vector<std::string>{"liberar", "guardar", "reanudar"}));
    EXPECT_EQ(fs::read_symlink(versiones / "actual"), "0.2.52");
    EXPECT_FALSE(fs::exists(marca)) << "the new version was started";
}

// The person accepts closing while an install is under way, at each of its steps: the new version is
// never started and the install does not end the process (closing does). Before the switch, what
// it unpacked goes and "actual" still names the running version; after it, "actual" stays switched
// (the next start runs the whole new version) and nothing is started. A request afterwards is told
// the same, never that nothing was installed when "actual" has been switched.
TEST_F(FlujoActualizacion, UnCierreAceptadoDetieneLaInstalacionSinArrancarLaNueva) {
    enum class Cuando { desempaquetando, liberando, tras_el_cambio };
    struct Caso {
        const char* nombre;
        Cuando cuando;
        std::string_view error;
        bool cambiada;  // "actual" names the new version
        std::vector<std::string> pasos;
    };
    const Caso casos[] = {
        {"desempaquetando", Cuando::desempaquetando, kCierreAntesDelCambio, false, {}},
        {"liberando", Cuando::liberando, kCierreAntesDelCambio, false, {"liberar", "guardar"}},
        {"tras el cambio", Cuando::tras_el_cambio, kCierreTrasElCambio, true, {"liberar", "guardar", "paso"}},
    };
    auto pagina = pagina_con_descarga();
    ASSERT_TRUE(pagina);
    ActualizadorPagina& u = *pagina;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove(versiones / "actual");
        fs::create_directory_symlink("0.2.52", versiones / "actual");
        fs::remove_all(versiones / "0.2.53");
        fs::remove(marca);
        pasos.clear();
        AplicacionPrueba aplicacion{carpeta};
        auto e = std::make_shared<EntornoActualizacion>(*entorno_act);
        int preguntas = 0;
        e->cancelada = [&] {
            // The first question comes before unpacking, one more before each entry of the package.
            if (c.cuando == Cuando::desempaquetando && ++preguntas == 3) aplicacion.pedir_cierre();
            return aplicacion.al_cerrar().stop_requested();
        };
        e->liberar_todos = [&] {
            anotar("liberar");
            if (c.cuando == Cuando::liberando) aplicacion.pedir_cierre();
        };
        e->antes_del_cierre = [&](const std::function<void()>& paso) {
            const bool dado = aplicacion.antes_del_cierre([&] {
                anotar("paso");
                paso();
            });
            // Accepted right after the switch, before the start is asked for.
            if (c.cuando == Cuando::tras_el_cambio) aplicacion.pedir_cierre();
            return dado;
        };

        const auto r = instalar(u, *e);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(pasos_sin_progreso(), c.pasos) << "no exit asked: closing ends the process";
        EXPECT_EQ(fs::read_symlink(versiones / "actual"), c.cambiada ? "0.2.53" : "0.2.52");
        EXPECT_EQ(fs::exists(versiones / "0.2.53" / "quendra-link"), c.cambiada);
        EXPECT_TRUE(fs::exists(versiones / "0.2.52" / "quendra-link"));
        for (const auto& entrada : fs::directory_iterator(versiones)) {
            EXPECT_FALSE(entrada.path().filename().string().starts_with(".")) << entrada.path() << " left behind";
        }
        EXPECT_FALSE(fs::exists(marca)) << "the new version was started";
        EXPECT_EQ(texto(instalar(u, *e)), c.error) << "a later request is told what became of the install";
        EXPECT_EQ(pasos_sin_progreso(), c.pasos) << "nothing ran again";
    }
}

}  // namespace
}  // namespace quendra
