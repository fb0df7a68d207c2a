// Admission of page calls against the permission table of this build: every name × window label ×
// page origin, admitted or refused with the exact text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contexto/contexto.h"

namespace quendra {
namespace {

const std::string kDominio = QUENDRA_DOMINIO_PRUEBA;

const Contexto& contexto() {
    static const Contexto c = [] {
        auto r = generar_contexto();
        if (!r) throw std::runtime_error(r.error());
        return std::move(*r);
    }();
    return c;
}

struct CasoOrigen {
    std::string direccion;
    bool admitido;
};

TEST(Admision, NombresPorVentanasPorOrigenes) {
    ASSERT_EQ(std::string(QUENDRA_ORIGEN_DESARROLLO_PRUEBA), "http://localhost:3000/*")
        << "this table assumes the default development origin";
    struct CasoNombre {
        std::string nombre;
        bool en_tabla;
    };
    const std::vector<CasoNombre> nombres = {
        {"listar_docs", true},
        {"guardar_configuracion_cmd", true},
        {"version_cmd", false},
        {"arrastre_prueba", false},
        {"bajar_fichero", false},
        {"comprobar_conflictos", false},
        {"crear_carpetas", false},
        {"Listar_docs", false},
        {"listar_docs ", false},
        {"allow-listar-docs", false},
    };
    const std::vector<std::pair<std::string, bool>> ventanas = {
        {"main", true}, {"confirmar-7", true}, {"confirmar-", true}, {"configuracion", true}, {"subir", true},
        {"confirmar", false}, {"MAIN", false}, {"otra", false}, {"", false},
    };
    const std::vector<CasoOrigen> origenes = {
        {"quendra-app://local/index.html", true},
        {"quendra-app://local/confirmar.html?evento=confirmar-respuesta-1&si=Aceptar", true},
        {"http://localhost:3000/", true},
        {"http://localhost:3000", true},
        {"http://LOCALHOST:3000/ruta/a?x=1#frag", true},
        {"http://127.0.0.1:3000/", false},
        {"https://localhost:3000/", false},
        {"http://localhost:3001/", false},
        {"http://localhost/", false},
        {"https://a.b." + kDominio + ":8443/docs?x#y", true},
        {"https://app." + kDominio + "/", true},
        {"https://" + kDominio + "/", false},
        {"https://x" + kDominio + "/", false},
        {"http://a." + kDominio + "/", false},
        {"https://a." + kDominio + ".otro.org/", false},
        {"https://otro.example.org/", false},
        {"quendra-app://otro/index.html", false},
        {"about:blank", false},
        {"no es una direccion", false},
    };
    const auto& tabla = contexto().permisos;
    for (const auto& n : nombres) {
        for (const auto& [ventana, ventana_ok] : ventanas) {
            for (const auto& o : origenes) {
                auto r = admitir(tabla, n.nombre, ventana, ventana, origen_de_direccion(o.direccion));
                bool esperado = n.en_tabla && ventana_ok && o.admitido;
                SCOPED_TRACE("nombre \"" + n.nombre + "\", ventana \"" + ventana + "\", origen " + o.direccion);
                EXPECT_EQ(r.has_value(), esperado);
                if (!esperado && !r) {
                    EXPECT_EQ(r.error(), "Command " + n.nombre + " not allowed by ACL");
                }
            }
        }
    }
}

TEST(Admision, LaTablaTieneLosComandosPermitidosYLasOperacionesDeEventos) {
    const auto& tabla = contexto().permisos;
    std::vector<std::string> comandos, operaciones;
    for (const auto& [clave, entradas] : tabla.permitir) {
        (clave.find(':') == std::string::npos ? comandos : operaciones).push_back(clave);
        // Every key: local, then the development origin, then the maker's subdomains.
        ASSERT_EQ(entradas.size(), 3u) << clave;
        EXPECT_TRUE(entradas[0]->contexto.local);
        EXPECT_EQ(entradas[1]->contexto.patron->texto, "http://localhost:3000/*");
        EXPECT_EQ(entradas[2]->contexto.patron->texto, "https://*." + kDominio + "/*");
        std::vector<std::string> ventanas;
        for (const auto& p : entradas[0]->ventanas) ventanas.push_back(p.texto);
        EXPECT_EQ(ventanas, (std::vector<std::string>{"actualizar", "aviso", "chat", "configuracion", "confirmar-*",
                                                      "main", "subir", "vista-previa"}));
    }
    EXPECT_EQ(comandos.size(), 67u);
    for (const char* fuera : {"version_cmd", "arrastre_prueba", "bajar_fichero", "comprobar_conflictos",
                              "crear_carpetas"}) {
        EXPECT_FALSE(tabla.permitir.contains(fuera)) << fuera;
    }
    EXPECT_EQ(operaciones, (std::vector<std::string>{"evento:dejar_de_escuchar", "evento:emitir", "evento:emitir_a",
                                                     "evento:escuchar"}));
    EXPECT_TRUE(tabla.denegar.empty());
}

TEST(Admision, UnaEntradaDeDenegacionGanaSinMirarLaVentana) {
    auto manifiesto = generar_manifiesto(std::string(kManifiestoAplicacion), {"a_b"}, false);
    Capacidad permite{"permite", {"main"}, {}, true, {"https://*.ejemplo.org/*"}, {"allow-a-b"}};
    Capacidad niega{"niega", {"ninguna"}, {}, false, {"https://malo.ejemplo.org/*"}, {"deny-a-b"}};
    auto tabla = construir_tabla({permite, niega}, {manifiesto});
    ASSERT_TRUE(tabla) << tabla.error();
    EXPECT_TRUE(admitir(*tabla, "a_b", "main", "main", origen_de_direccion("https://bueno.ejemplo.org/")));
    EXPECT_TRUE(admitir(*tabla, "a_b", "main", "main", origen_de_direccion("quendra-app://local/")));
    auto r = admitir(*tabla, "a_b", "main", "main", origen_de_direccion("https://malo.ejemplo.org/x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command a_b not allowed by ACL");
}

TEST(Admision, ReferenciasYPatronesInvalidosImpidenConstruirLaTabla) {
    auto manifiesto = generar_manifiesto(std::string(kManifiestoAplicacion), {"a_b"}, false);
    struct Caso {
        Capacidad capacidad;
        std::string fragmento;
    };
    const std::vector<Caso> casos = {
        {{"c", {"main"}, {}, true, {}, {"allow-no-existe"}}, "allow-no-existe"},
        {{"c", {"main"}, {}, true, {}, {"familia:allow-x"}}, "familia"},
        {{"c", {"main"}, {}, true, {}, {"default"}}, "predeterminado"},
        {{"c", {"main"}, {}, true, {"https://(a|b).ejemplo.org/*"}, {"allow-a-b"}}, "patron de URL"},
        {{"c", {"main"}, {}, true, {"/solo/ruta"}, {"allow-a-b"}}, "patron de URL"},
        {{"c", {"confirmar-[0-9"}, {}, true, {}, {"allow-a-b"}}, "patron de ventana"},
    };
    for (const auto& caso : casos) {
        auto t = construir_tabla({caso.capacidad}, {manifiesto});
        ASSERT_FALSE(t) << caso.fragmento;
        EXPECT_NE(t.error().find(caso.fragmento), std::string::npos) << t.error();
    }
}

}  // namespace
}  // namespace quendra
