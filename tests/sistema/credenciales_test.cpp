// Credentials per page host: the entry each origin gets, and round trips through a real Secret
// Service (gnome-keyring on a private session bus, unlocked with a test password), through the
// commands as the dispatcher runs them.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "acciones/sistema/credenciales.h"
#include "autofirma/llavero.h"
#include "comandos/despachador.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

TEST(EntradaCredencial, ElHostDeLaPaginaComoLoDaLaNormaDeUrl) {
    const std::pair<const char*, const char*> casos[] = {
        {"https://App.Ejemplo.ORG:8443", "app.ejemplo.org"},
        {"http://app.ejemplo.org", "app.ejemplo.org"},
        {"https://app.ejemplo.org/ruta?x=1", "app.ejemplo.org"},
        {"https://ana:clave@app.ejemplo.org", "app.ejemplo.org"},
        {"http://[::1]:3000", "[::1]"},
        {"http://[FE80::1]", "[fe80::1]"},
        {"https://ESPAÑA.example", "xn--espaa-rta.example"},
        {"https://xn--espaa-rta.example", "xn--espaa-rta.example"},
        {"http://127.0.0.1:3000", "127.0.0.1"},
        {"quendra-app://localhost", "localhost"},
        {"about:blank", nullptr},
        {"null", nullptr},
        {"", nullptr},
    };
    for (const auto& [origen, host] : casos) {
        const auto e = entrada_credencial(origen);
        if (host) {
            ASSERT_TRUE(e) << origen;
            EXPECT_EQ(*e, host) << origen;
        } else {
            EXPECT_FALSE(e) << origen;
        }
    }
}

// One QCoreApplication for the process: the store's jobs end on its loop.
QCoreApplication& aplicacion_qt() {
    static int argc = 1;
    static char nombre[] = "pruebas_credenciales";
    static char* argv[] = {nombre, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the loop until `iniciar`'s continuation has answered (the limit only keeps a broken test from
// hanging).
template <class T>
std::optional<T> hasta_respuesta(const std::function<void(std::function<void(T)>)>& iniciar) {
    aplicacion_qt();
    std::optional<T> r;
    QEventLoop bucle;
    QTimer::singleShot(60000, &bucle, &QEventLoop::quit);
    bool terminado = false;
    iniciar([&](T v) {
        r = std::move(v);
        terminado = true;
        bucle.quit();
    });
    if (!terminado) bucle.exec();
    return r;
}

std::optional<Credencial> leer(const std::string& origen) {
    return *hasta_respuesta<std::optional<Credencial>>(
        [&](std::function<void(std::optional<Credencial>)> fin) { leer_credencial(origen, {}, std::move(fin)); });
}
bool guardar(const std::string& origen, const std::string& usuario, const std::string& clave) {
    return *hasta_respuesta<bool>(
        [&](std::function<void(bool)> fin) { guardar_credencial(origen, usuario, clave, {}, std::move(fin)); });
}
bool borrar(const std::string& origen) {
    return *hasta_respuesta<bool>([&](std::function<void(bool)> fin) { borrar_credencial(origen, {}, std::move(fin)); });
}

// A private session bus with gnome-keyring serving the Secret Service, its login keyring unlocked.
class ConAlmacen : public ConEntornoAislado {
protected:
    void SetUp() override {
        llavero_ = std::make_unique<LlaveroPrivado>();
        ASSERT_TRUE(llavero_->listo()) << llavero_->error();
    }
    void TearDown() override { llavero_.reset(); }

    std::unique_ptr<LlaveroPrivado> llavero_;
};

TEST_F(ConAlmacen, IdaYVueltaPorHostConPuertosYEsquemasCompartidos) {
    const std::string usuario = "ana \"la\" \\ jefa\nñ";
    const std::string clave = "c\"l\\a\nve €";
    EXPECT_EQ(leer("https://app.ejemplo.org"), std::nullopt);
    ASSERT_TRUE(guardar("https://app.ejemplo.org:8443/inicio", usuario, clave));
    const std::pair<const char*, bool> lectores[] = {
        {"http://app.ejemplo.org", true},
        {"https://APP.ejemplo.org:9000/otra", true},
        {"https://otra.ejemplo.org", false},
        {"https://ejemplo.org", false},
        {"about:blank", false},
    };
    for (const auto& [origen, la_ve] : lectores) {
        const auto c = leer(origen);
        if (la_ve) {
            ASSERT_TRUE(c) << origen;
            EXPECT_EQ(*c, (Credencial{usuario, clave})) << origen;
        } else {
            EXPECT_EQ(c, std::nullopt) << origen;
        }
    }

    // Empty values change nothing; a second save replaces the first.
    EXPECT_FALSE(guardar("https://app.ejemplo.org", "otro", ""));
    EXPECT_FALSE(guardar("https://app.ejemplo.org", "", "otra"));
    EXPECT_EQ(leer("https://app.ejemplo.org"), (Credencial{usuario, clave}));
    ASSERT_TRUE(guardar("https://app.ejemplo.org", "beto", "2"));
    EXPECT_EQ(leer("https://app.ejemplo.org"), (Credencial{"beto", "2"}));

    // Hosts that differ only in form: IPv6 in brackets, a name outside ASCII, upper case.
    ASSERT_TRUE(guardar("http://[::1]:3000", "local", "6"));
    ASSERT_TRUE(guardar("https://ESPAÑA.example", "es", "7"));
    EXPECT_EQ(leer("http://[0:0::1]"), (Credencial{"local", "6"}));
    EXPECT_EQ(leer("https://xn--espaa-rta.example:444"), (Credencial{"es", "7"}));
    EXPECT_EQ(leer("https://app.ejemplo.org"), (Credencial{"beto", "2"}));

    // A page without a host has no entry at all.
    EXPECT_FALSE(guardar("about:blank", "x", "y"));
    EXPECT_FALSE(borrar("about:blank"));

    EXPECT_TRUE(borrar("https://app.ejemplo.org:1"));
    EXPECT_FALSE(borrar("https://app.ejemplo.org"));
    EXPECT_EQ(leer("https://app.ejemplo.org"), std::nullopt);
    EXPECT_EQ(leer("http://[::1]:3000"), (Credencial{"local", "6"}));
}

TEST_F(ConAlmacen, UnSecretoAjenoSeLeeComoNadaYSeBorra) {
    const auto escrito = hasta_respuesta<std::expected<void, ErrorCredencial>>(
        [](std::function<void(std::expected<void, ErrorCredencial>)> fin) {
            guardar_credencial_almacen("ZurazuvIrud", "app.ejemplo.org", "no es json", std::move(fin));
        });
    ASSERT_TRUE(escrito && *escrito);
    EXPECT_EQ(leer("https://app.ejemplo.org"), std::nullopt);
    EXPECT_TRUE(borrar("https://app.ejemplo.org"));
    EXPECT_FALSE(borrar("https://app.ejemplo.org"));
}

// The commands as the dispatcher runs them: in place on the main thread, answering when the store's
// job ends, without the loop being blocked or nested meanwhile.
TEST_F(ConAlmacen, LasOrdenesRespondenCuandoTerminaElTrabajoDelAlmacen) {
    AplicacionPrueba app;
    auto orden = [&](const std::string& nombre, const std::string& args, const std::string& origen) {
        return *hasta_respuesta<std::string>([&](std::function<void(std::string)> fin) {
            LlamadaComando l{nombre, args, "main", origen, [fin](RespuestaComando r) {
                                 if (auto* e = std::get_if<RespuestaExito>(&r)) {
                                     fin("ok:" + e->json);
                                 } else if (auto* f = std::get_if<RespuestaError>(&r)) {
                                     fin("err:" + f->texto);
                                 }
                             }};
            ASSERT_TRUE(despachar_comando(app, std::move(l)));
        });
    };
    EXPECT_EQ(orden("leer_credencial_cmd", "{}", "https://app.ejemplo.org"), "ok:null");
    EXPECT_EQ(orden("guardar_credencial_cmd", R"({"usuario":"ana","clave":"x\"y"})", "https://app.ejemplo.org"),
              "ok:true");
    EXPECT_EQ(orden("leer_credencial_cmd", "{}", "https://app.ejemplo.org:8443"),
              R"(ok:{"usuario":"ana","clave":"x\"y"})");
    EXPECT_EQ(orden("borrar_credencial_cmd", "{}", "https://app.ejemplo.org"), "ok:true");
    EXPECT_EQ(orden("borrar_credencial_cmd", "{}", "https://app.ejemplo.org"), "ok:false");
}

// Without a Secret Service the store is unavailable: null and false, and no secret lands in a file.
TEST(SinAlmacen, NadaSeGuardaNiEnClaro) {
    EntornoAislado entorno;
    entorno.poner("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (entorno.raiz() / "sin-bus").string());
    EXPECT_FALSE(guardar("https://app.ejemplo.org", "ana", "secreto-de-prueba"));
    EXPECT_EQ(leer("https://app.ejemplo.org"), std::nullopt);
    EXPECT_FALSE(borrar("https://app.ejemplo.org"));
    for (const auto& f : fs::recursive_directory_iterator(entorno.raiz())) {
        if (!f.is_regular_file()) continue;
        std::ifstream in(f.path());
        const std::string contenido((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(contenido.find("secreto-de-prueba"), std::string::npos) << f.path();
    }
}

}  // namespace
}  // namespace quendra::pruebas
