// Reading the configured server from "config.json".

#include <gtest/gtest.h>

#include "acciones/configuracion/configuracion.h"
#include "comun.h"
#include "soporte/aplicacion_prueba.h"

namespace quendra {
namespace {

class LeerServidor : public pruebas::ConEntornoAislado {
protected:
    std::filesystem::path carpeta = entorno.config() / "com.quendra.desktop";
    pruebas::AplicacionPrueba app{carpeta};
};

struct CasoServidor {
    const char* nombre;
    std::optional<std::string> contenido;  // none: no "config.json"
    std::optional<std::string> esperado;
};

TEST_F(LeerServidor, TablaDeContenidos) {
    const CasoServidor casos[] = {
        {"sin fichero", std::nullopt, std::nullopt},
        {"vacio", "", std::nullopt},
        {"no es JSON", "servidor=https://a.example/", std::nullopt},
        {"lista", R"(["https://a.example/"])", std::nullopt},
        {"sin clave", R"({"otro":"https://a.example/"})", std::nullopt},
        {"cadena vacia", R"({"servidor":""})", std::nullopt},
        {"numero", R"({"servidor":3})", std::nullopt},
        {"127.0.0.1", R"({"servidor":"http://127.0.0.1:3000/"})", std::nullopt},
        {"127.1 es 127.0.0.1", R"({"servidor":"http://127.1/"})", std::nullopt},
        {"LOCALHOST", R"({"servidor":"https://LOCALHOST/core"})", std::nullopt},
        {"sin esquema", R"({"servidor":"docs.example.com"})", std::nullopt},
        {"ftp", R"({"servidor":"ftp://docs.example.com/"})", std::nullopt},
        {"sin host", R"({"servidor":"https://"})", std::nullopt},
        {"tal cual", R"({"servidor":"https://Docs.Example.com:8443/core"})", "https://Docs.Example.com:8443/core"},
        {"otras claves", R"({"tema":1,"servidor":"http://a.example/"})", "http://a.example/"},
        {"con BOM y blancos", "\xEF\xBB\xBF {\n \"servidor\" : \"https://a.example/x\"\n}\n", "https://a.example/x"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        std::filesystem::remove_all(carpeta);
        if (c.contenido) pruebas::escribir_fichero(carpeta / "config.json", *c.contenido);
        EXPECT_EQ(leer_servidor(app), c.esperado);
        const auto cmd = leer_configuracion_cmd(app);
        ASSERT_TRUE(cmd.has_value());
        EXPECT_EQ(*cmd, c.esperado);
    }
}

TEST_F(LeerServidor, CreaLaCarpetaYNoSeRindeAnteFallos) {
    // Missing application folder: created on the way, with its parents.
    ASSERT_FALSE(std::filesystem::exists(carpeta));
    EXPECT_EQ(leer_servidor(app), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(carpeta));

    // Unreadable file (a folder in its place).
    std::filesystem::create_directories(carpeta / "config.json");
    EXPECT_EQ(leer_servidor(app), std::nullopt);

    // Folder that cannot be created (a file in its place): the error reaches ruta_config's caller.
    std::filesystem::remove_all(carpeta);
    pruebas::escribir_fichero(carpeta, "no soy una carpeta");
    const auto ruta = ruta_config(app);
    ASSERT_FALSE(ruta.has_value());
    EXPECT_NE(ruta.error().find(carpeta.string()), std::string::npos) << ruta.error();
    EXPECT_EQ(leer_servidor(app), std::nullopt);

    // No application folder at all.
    pruebas::AplicacionPrueba sin_carpeta{std::filesystem::path{}};
    EXPECT_FALSE(ruta_config(sin_carpeta).has_value());
    EXPECT_EQ(leer_servidor(sin_carpeta), std::nullopt);
}

TEST_F(LeerServidor, CierreDeConfiguracionLeeElFichero) {
    EXPECT_TRUE(terminar_al_cerrar_configuracion(app, false));
    EXPECT_FALSE(terminar_al_cerrar_configuracion(app, true));
    // A stored address that counts as no server still ends a first start.
    pruebas::escribir_fichero(carpeta / "config.json", R"({"servidor":"http://localhost:3000/"})");
    EXPECT_TRUE(terminar_al_cerrar_configuracion(app, false));
    pruebas::escribir_fichero(carpeta / "config.json", R"({"servidor":"https://a.example/"})");
    EXPECT_FALSE(terminar_al_cerrar_configuracion(app, false));
}

TEST_F(LeerServidor, UnServidorQueLaVentanaNoAdmiteNoCuentaAlElegirVentana) {
    pruebas::escribir_fichero(carpeta / "config.json", R"({"servidor":"https://a.example/core%"})");
    // No window side yet: nothing to ask.
    EXPECT_EQ(servidor_para_ventana(app), "https://a.example/core%");

    auto pasos = std::make_shared<PasosVentanaConfiguracion>();
    pasos->ventana_admite = [](const std::string& url) { return !url.ends_with("%"); };
    app.fijar_pasos_configuracion(pasos);
    EXPECT_EQ(servidor_para_ventana(app), std::nullopt);
    // The configuration page still offers it, so that saving it again stores it in a form that loads;
    // closing that window on such a start ends the application, as on a first start.
    EXPECT_EQ(leer_servidor(app), "https://a.example/core%");
    EXPECT_TRUE(terminar_al_cerrar_configuracion(app, false));

    pruebas::escribir_fichero(carpeta / "config.json", R"({"servidor":"https://a.example/core%25"})");
    EXPECT_EQ(servidor_para_ventana(app), "https://a.example/core%25");
    EXPECT_FALSE(terminar_al_cerrar_configuracion(app, false));
}

}  // namespace
}  // namespace quendra
