// Saving the configuration from the configuration window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "acciones/configuracion/configuracion.h"
#include "comun.h"
#include "plataforma/autoinicio.h"
#include "plataforma/ficheros.h"
#include "soporte/aplicacion_prueba.h"

namespace quendra {
namespace {

class Guardar : public pruebas::ConEntornoAislado {
protected:
    std::filesystem::path carpeta = entorno.config() / "com.quendra.desktop";
    pruebas::AplicacionPrueba app{carpeta};
    std::vector<std::string> abiertas;  // addresses the main-thread step was given
    std::vector<bool> marcas;           // check marks set on the tray item
    PasosVentanaConfiguracion pasos{
        [this](bool m) { marcas.push_back(m); },
        [this](const std::string& url) { abiertas.push_back(url); },
        {},  // no window layer to ask; LoQueLaVentanaNoAdmiteNoSeGuarda gives one
    };

    std::expected<void, std::string> guardar(const std::string& servidor, std::optional<bool> autoinicio = {}) {
        auto r = guardar_configuracion(app, servidor, autoinicio, pasos);
        app.atender_hilo_principal();
        return r;
    }
    std::filesystem::path config() const { return carpeta / "config.json"; }
};

struct CasoDireccion {
    const char* servidor;
    std::optional<std::string> guardado;  // the file's content; none: refused with `error`
    std::string error;
};

TEST_F(Guardar, ComprobacionYFormaGuardada) {
    const std::string no_valida = texto_url_no_valida();
    const std::string esquema(kTextoEsquemaNoValido);
    const std::string local(kTextoServidorLocal);
    const CasoDireccion casos[] = {
        {"docs.example.com", std::nullopt, no_valida},
        {"", std::nullopt, no_valida},
        {"https://", std::nullopt, no_valida},
        {"ftp://docs.example.com/", std::nullopt, esquema},
        {"localhost:3000", std::nullopt, esquema},  // parses, with "localhost" as its scheme
        {"https://docs.example.com", R"({"servidor":"https://docs.example.com/"})", ""},
        {"HTTPS://Docs.Example.COM:443/Core", R"({"servidor":"https://docs.example.com/Core"})", ""},
        {"  http://a.example:8080  ", R"({"servidor":"http://a.example:8080/"})", ""},
        {"https://a.example/x/../core?v=1#f", R"({"servidor":"https://a.example/core?v=1#f"})", ""},
        {"https://a.example/dos palabras", R"({"servidor":"https://a.example/dos%20palabras"})", ""},
        // What the URL Standard leaves bare but the window layer refuses is stored escaped.
        {"https://docs.example.com/core%", R"({"servidor":"https://docs.example.com/core%25"})", ""},
        {"https://a.example/%zz/%4", R"({"servidor":"https://a.example/%25zz/%254"})", ""},
        {"https://a.example/a|b^c", R"({"servidor":"https://a.example/a%7Cb%5Ec"})", ""},
        {"https://a.example/{x}[y]`", R"({"servidor":"https://a.example/%7Bx%7D%5By%5D%60"})", ""},
        {"https://a.example/c?f=a|b\\c^#s^1#2", R"({"servidor":"https://a.example/c?f=a%7Cb%5Cc%5E#s%5E1%232"})", ""},
        {"https://a.example/ñ?q=ñ", R"({"servidor":"https://a.example/%C3%B1?q=%C3%B1"})", ""},
        {"https://a.example/%41%7c;,=!$&'()*+:@~", R"({"servidor":"https://a.example/%41%7c;,=!$&'()*+:@~"})", ""},
        {"https://us|u:cl%ve@a.example/", R"({"servidor":"https://us%7Cu:cl%25ve@a.example/"})", ""},
        {"https://usuario:clave@a.example:8443/core", R"({"servidor":"https://usuario:clave@a.example:8443/core"})", ""},
        // A host outside ASCII in its ASCII form.
        {"https://españa.example/core", R"({"servidor":"https://xn--espaa-rta.example/core"})", ""},
        {"https://ESPAÑA.example", R"({"servidor":"https://xn--espaa-rta.example/"})", ""},
        {"https://xn--zz.example/", std::nullopt, no_valida},
        // This machine's loopback names count as no server when read back: refused with a text of their own.
        {"http://localhost:18433/", std::nullopt, local},
        {"https://LocalHost/core", std::nullopt, local},
        {"http://127.0.0.1:3000", std::nullopt, local},
        {"http://127.1/", std::nullopt, local},
        {"http://localhost.example/", R"({"servidor":"http://localhost.example/"})", ""},
        {"http://127.0.0.2:8080/", R"({"servidor":"http://127.0.0.2:8080/"})", ""},
        {"https://ex ample.org/", std::nullopt, no_valida},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.servidor);
        std::filesystem::remove_all(carpeta);
        abiertas.clear();
        const auto r = guardar(c.servidor);
        if (c.guardado) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(pruebas::leer_fichero(config()), *c.guardado);
            ASSERT_EQ(abiertas.size(), 1u);
            EXPECT_EQ(*c.guardado, R"({"servidor":")" + abiertas[0] + R"("})");
            // What is stored is what a later start reads, and saving it again stores it unchanged.
            EXPECT_EQ(leer_servidor(app), abiertas[0]);
            const auto d = analizar_direccion(abiertas[0]);
            ASSERT_TRUE(d.has_value());
            EXPECT_EQ(serializar_direccion_estricta(*d), abiertas[0]);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
            EXPECT_FALSE(std::filesystem::exists(config()));
            EXPECT_TRUE(abiertas.empty());
        }
    }
    EXPECT_EQ(no_valida, "Escribe una URL válida (ej. " + direccion_ejemplo() + ")");
    EXPECT_TRUE(direccion_ejemplo().starts_with("https://")) << direccion_ejemplo();
    EXPECT_TRUE(direccion_ejemplo().ends_with("/core")) << direccion_ejemplo();
}

TEST_F(Guardar, LoQueLaVentanaNoAdmiteNoSeGuarda) {
    // The window side judges the stored form itself: what it refuses is refused with the form's text,
    // before anything is written or opened.
    std::vector<std::string> preguntadas;
    pasos.ventana_admite = [&](const std::string& url) {
        preguntadas.push_back(url);
        return url.find("rechazada") == std::string::npos;
    };
    pruebas::escribir_fichero(config(), R"({"servidor":"https://antes.example/"})");
    const auto r = guardar("https://rechazada.example/a|b", true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), texto_url_no_valida());
    EXPECT_EQ(preguntadas, std::vector<std::string>{"https://rechazada.example/a%7Cb"});
    EXPECT_EQ(pruebas::leer_fichero(config()), R"({"servidor":"https://antes.example/"})");
    EXPECT_EQ(autoinicio_activo(), false);
    EXPECT_TRUE(abiertas.empty());

    ASSERT_TRUE(guardar("https://admitida.example/a|b").has_value());
    EXPECT_EQ(abiertas, std::vector<std::string>{"https://admitida.example/a%7Cb"});
}

TEST_F(Guardar, PasosEnOrden) {
    pruebas::escribir_fichero(carpeta / "origen.txt", "HostUrl=https://viejo.example/\n");
    pruebas::LineasLog log;
    ASSERT_TRUE(guardar_configuracion(app, "https://nuevo.example/core", true, pasos).has_value());

    // The window step is posted, not run: the page's answer never waits for the windows.
    EXPECT_TRUE(abiertas.empty());
    EXPECT_EQ(app.atender_hilo_principal(), 1u);
    EXPECT_EQ(abiertas, std::vector<std::string>{"https://nuevo.example/core"});

    EXPECT_EQ(leer_servidor(app), "https://nuevo.example/core");
    EXPECT_FALSE(std::filesystem::exists(carpeta / "origen.txt"));
    EXPECT_EQ(autoinicio_activo(), true);
    EXPECT_EQ(marcas, std::vector<bool>{true});
    EXPECT_EQ(log.lineas(), (std::vector<std::string>{
                                "guardar_configuracion: recibido",
                                "guardar_configuracion: config.json escrito",
                                "guardar_configuracion: autoinicio aplicado",
                            }));
}

TEST_F(Guardar, AutoinicioSoloCuandoSeDa) {
    ASSERT_TRUE(activar_autoinicio().has_value());
    pruebas::LineasLog log;
    ASSERT_TRUE(guardar("https://a.example/").has_value());
    EXPECT_EQ(autoinicio_activo(), true);
    EXPECT_TRUE(marcas.empty());
    EXPECT_EQ(log.lineas().size(), 2u);  // no "autoinicio aplicado"

    ASSERT_TRUE(guardar("https://a.example/", false).has_value());
    EXPECT_EQ(autoinicio_activo(), false);
    EXPECT_EQ(marcas, std::vector<bool>{false});

    // No tray item: the entry still changes.
    pasos.marcar_autoinicio = nullptr;
    ASSERT_TRUE(guardar("https://a.example/", true).has_value());
    EXPECT_EQ(autoinicio_activo(), true);
}

TEST_F(Guardar, SustituyeElFicheroEnteroSinTocarlo) {
    pruebas::escribir_fichero(config(), R"({"servidor":"https://viejo.example/","tema":"oscuro","relleno":")" +
                                            std::string(4096, 'x') + "\"}");
    // A second name for the old file: writing in place would change what it reads too.
    const auto enlace = carpeta / "config-anterior.json";
    std::filesystem::create_hard_link(config(), enlace);
    const auto antes = pruebas::leer_fichero(enlace);

    ASSERT_TRUE(guardar("https://nuevo.example/").has_value());
    EXPECT_EQ(pruebas::leer_fichero(config()), R"({"servidor":"https://nuevo.example/"})");
    EXPECT_EQ(pruebas::leer_fichero(enlace), antes);
    std::filesystem::remove(enlace);
    // Nothing else is left in the folder (no temporary file).
    std::vector<std::string> nombres;
    for (const auto& e : std::filesystem::directory_iterator(carpeta)) nombres.push_back(e.path().filename());
    EXPECT_EQ(nombres, std::vector<std::string>{"config.json"});
}

TEST_F(Guardar, FalloDeEscrituraNoTocaNadaMas) {
    // A folder where the file should go: the rename fails with the system's text.
    std::filesystem::create_directories(config() / "dentro");
    pruebas::escribir_fichero(carpeta / "origen.txt", "HostUrl=https://o.example/\n");
    const auto r = guardar("https://a.example/", true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::strerror(EISDIR));
    EXPECT_EQ(autoinicio_activo(), false);
    EXPECT_TRUE(marcas.empty());
    EXPECT_TRUE(std::filesystem::exists(carpeta / "origen.txt"));
    EXPECT_TRUE(abiertas.empty());
    std::vector<std::string> nombres;
    for (const auto& e : std::filesystem::directory_iterator(carpeta)) nombres.push_back(e.path().filename());
    std::sort(nombres.begin(), nombres.end());
    EXPECT_EQ(nombres, (std::vector<std::string>{"config.json", "origen.txt"}));
}

TEST_F(Guardar, CarpetaImposible) {
    pruebas::escribir_fichero(carpeta, "no soy una carpeta");
    const auto r = guardar("https://a.example/", true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ruta_config(app).error());
    EXPECT_EQ(autoinicio_activo(), false);
}

TEST_F(Guardar, SinHiloPrincipalElErrorLlegaALaPagina) {
    app.cerrar_hilo_principal();
    const auto r = guardar_configuracion(app, "https://a.example/", std::nullopt, pasos);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
    // What was saved stays saved.
    EXPECT_EQ(leer_servidor(app), "https://a.example/");

    // The window side has not supplied its step: an honest error, never a silent success.
    pruebas::AplicacionPrueba otra{carpeta};
    const auto sin_paso = guardar_configuracion(otra, "https://a.example/", std::nullopt, {});
    EXPECT_FALSE(sin_paso.has_value());
}

}  // namespace
}  // namespace quendra
