// Admission of page calls against the permission table of this build: every name × window label ×
// page origin, admitted or refused with the exact text.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "contexto/contexto.h"

namespace quendra {
namespace {

// Checks the admission of page calls against the permission table built from this build's context:
// every command name, window label and page origin against each other, the shape and counts of the
// table's keys, every granted shell operation and every declared one left out, and small
// hand-built tables for deny entries and broken references. contexto() builds the shared context
// once and each test reads its permisos. admitir takes the table, the command key, a window label
// twice and an origin parsed by origen_de_direccion, and either succeeds or returns "Command X not
// allowed by ACL".
const std::string kDominio = QUENDRA_DOMINIO_PRUEBA;

const Contexto& contexto() {
    // The function-local static builds the context on the first call only. A failure to build
    // throws, so the first test to ask fails with the builder's error instead of running against
    // an empty table.
    static const Contexto c = [] {
        auto r = generar_contexto();
        if (!r) throw std::runtime_error(r.error());
        return std::move(*r);
    }();
    return c;
}

// One page address, and whether a call from it is admitted once the name and the window are both
// allowed.
struct CasoOrigen {
    std::string direccion;
    bool admitido;
};

TEST(Admision, NombresPorVentanasPorOrigenes) {
    // The origin list below hard-codes port 3000. The assertion stops early if the build's
    // development origin differs, so a mismatch does not show up as hundreds of admission
    // failures.
    ASSERT_EQ(std::string(QUENDRA_ORIGEN_DESARROLLO_PRUEBA), "http://localhost:3000/*")
        << "this table assumes the default development origin";
    struct CasoNombre {
        std::string nombre;
        bool en_tabla;
    };
    // Only exact table keys pass, so a change of case, a trailing space or the "allow-" identifier
    // form is refused. The five command names left out of the table are refused too; the next test
    // checks their absence directly.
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
    // The table's window pattern "confirmar-*" accepts "confirmar-" with an empty tail but not
    // "confirmar" with no dash. Labels compare case by case, so "MAIN" fails, and the empty label
    // matches nothing.
    const std::vector<std::pair<std::string, bool>> ventanas = {
        {"main", true}, {"confirmar-7", true}, {"confirmar-", true}, {"configuracion", true}, {"subir", true},
        {"confirmar", false}, {"MAIN", false}, {"otra", false}, {"", false},
    };
    // The local scheme passes only with host "local". The development origin passes in any host
    // case and with any path, but with no other scheme, host spelling or port. The maker's domain
    // passes only over https with at least one subdomain label, at any port; the bare domain, "x"
    // glued to it, plain http and a suffix after it all fail.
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
                // The same label goes into both window arguments, so this test never tells them
                // apart.
                auto r = admitir(tabla, n.nombre, ventana, ventana, origen_de_direccion(o.direccion));
                bool esperado = n.en_tabla && ventana_ok && o.admitido;
                SCOPED_TRACE("nombre \"" + n.nombre + "\", ventana \"" + ventana + "\", origen " + o.direccion);
                EXPECT_EQ(r.has_value(), esperado);
                // The refusal text names only the command, whichever of the three checks failed.
                if (!esperado && !r) {
                    EXPECT_EQ(r.error(), "Command " + n.nombre + " not allowed by ACL");
                }
            }
        }
    }
}

TEST(Admision, LaTablaTieneLosComandosPermitidosYLasOperacionesConcedidas) {
    const auto& tabla = contexto().permisos;
    std::vector<std::string> comandos;
    std::map<std::string, std::size_t> por_familia;
    for (const auto& [clave, entradas] : tabla.permitir) {
        // A key with no colon is a page command of its own. "family:operation" keys are counted
        // under the text before the first colon.
        if (auto dos = clave.find(':'); dos == std::string::npos) {
            comandos.push_back(clave);
        } else {
            ++por_familia[clave.substr(0, dos)];
        }
        // Every key: local, then the development origin, then the maker's subdomains.
        ASSERT_EQ(entradas.size(), 3u) << clave;
        // The three entries are checked by position, so their order in the table is part of what
        // is tested.
        EXPECT_TRUE(entradas[0]->contexto.local);
        EXPECT_EQ(entradas[1]->contexto.patron->texto, "http://localhost:3000/*");
        EXPECT_EQ(entradas[2]->contexto.patron->texto, "https://*." + kDominio + "/*");
        std::vector<std::string> ventanas;
        // Window patterns are read from the first entry only.
        for (const auto& p : entradas[0]->ventanas) ventanas.push_back(p.texto);
        EXPECT_EQ(ventanas, (std::vector<std::string>{"actualizar", "aviso", "chat", "configuracion", "confirmar-*",
                                                      "main", "subir", "vista-previa"}));
    }
    // 170 keys = 67 plain commands + 103 family operations (4+8+12+3+1+3+4+5+22+1+8+28+4 = 103,
    // the counts listed below).
    EXPECT_EQ(tabla.permitir.size(), 170u);
    EXPECT_EQ(comandos.size(), 67u);
    for (const char* fuera : {"version_cmd", "arrastre_prueba", "bajar_fichero", "comprobar_conflictos",
                              "crear_carpetas"}) {
        EXPECT_FALSE(tabla.permitir.contains(fuera)) << fuera;
    }
    // Thirteen families; start with the session and notifications get nothing.
    EXPECT_EQ(por_familia, (std::map<std::string, std::size_t>{{"actualizador", 4},
                                                                {"aplicacion", 8},
                                                                {"bandeja", 12},
                                                                {"dialogo", 3},
                                                                {"enlace", 1},
                                                                {"estado_ventana", 3},
                                                                {"evento", 4},
                                                                {"imagen", 5},
                                                                {"menu", 22},
                                                                {"recurso", 1},
                                                                {"ruta", 8},
                                                                {"ventana", 28},
                                                                {"vista", 4}}));
    // With no deny entries, every refusal in these tests comes from a missing grant.
    EXPECT_TRUE(tabla.denegar.empty());
}

// Every shell operation the table grants, from each permitted window and origin, and from a label and
// an origin outside them; every operation a family declares beyond the grant, from anywhere.
TEST(Admision, OperacionesDelShellPorVentanasYOrigenes) {
    const auto& c = contexto();
    // "confirmar-3" stands for any label that the "confirmar-*" pattern matches.
    const std::vector<std::string> permitidas = {"main", "configuracion", "subir", "aviso", "actualizar",
                                                 "chat", "vista-previa", "confirmar-3"};
    const std::vector<std::string> origenes = {"quendra-app://local/confirmar.html", "http://localhost:3000/x",
                                               "https://app." + kDominio + "/docs"};
    const std::string fuera_ventana = "ajena", fuera_origen = "https://otro.example.org/";
    std::size_t concedidas = 0;
    for (const auto& [clave, entradas] : c.permisos.permitir) {
        if (clave.find(':') == std::string::npos) continue;
        ++concedidas;
        for (const auto& v : permitidas) {
            for (const auto& o : origenes) {
                EXPECT_TRUE(admitir(c.permisos, clave, v, v, origen_de_direccion(o))) << clave << " " << v << " " << o;
            }
            // The outside origin is refused from every permitted window, so origin filtering holds
            // whatever the window.
            auto r = admitir(c.permisos, clave, v, v, origen_de_direccion(fuera_origen));
            ASSERT_FALSE(r) << clave << " " << v;
            EXPECT_EQ(r.error(), "Command " + clave + " not allowed by ACL");
        }
        for (const auto& o : origenes) {
            EXPECT_FALSE(admitir(c.permisos, clave, fuera_ventana, fuera_ventana, origen_de_direccion(o))) << clave;
        }
    }
    // Must equal the 103 family operations counted in the table test above.
    EXPECT_EQ(concedidas, 103u);

    std::size_t rechazadas = 0;
    // The application's own manifest is skipped. For each other family, every operation named in
    // any of its permission sets but absent from the table is refused, even from "main" and the
    // local origin.
    for (const auto& m : c.manifiestos) {
        if (m.nombre == kManifiestoAplicacion) continue;
        for (const auto& [id, p] : m.permisos) {
            for (const auto& op : p.permitidos) {
                const std::string clave = m.nombre + ":" + op;
                if (c.permisos.permitir.contains(clave)) continue;
                ++rechazadas;
                auto r = admitir(c.permisos, clave, "main", "main", origen_de_direccion(origenes[0]));
                ASSERT_FALSE(r) << clave;
                EXPECT_EQ(r.error(), "Command " + clave + " not allowed by ACL");
            }
        }
    }
    // This guards against the loop passing vacuously: at least one declared operation must be
    // ungranted.
    EXPECT_GT(rechazadas, 0u);
}

// What a page may and may not do through the shell, named one by one.
TEST(Admision, LoQueUnaPaginaPuedeYNoPuedeHacer) {
    const auto& c = contexto();
    // Every case uses "main" and a subdomain of the maker's domain, both allowed, so the outcome
    // rests on the key alone. Window and view queries are granted, while changes to them are not.
    // The autoinicio and notificacion families get no key at all.
    const std::vector<std::pair<std::string, bool>> casos = {
        {"ventana:titulo", true}, {"ventana:tamano_interior", true}, {"ventana:tamano_exterior", true},
        {"ventana:posicion_exterior", true}, {"ventana:es_maximizada", true}, {"ventana:es_minimizada", true},
        {"ventana:monitor_actual", true}, {"ventana:monitores", true},
        {"ventana:alternar_maximizado_arrastre", true},
        {"ventana:poner_titulo", false}, {"ventana:poner_tamano", false}, {"ventana:poner_posicion", false},
        {"ventana:mostrar", false}, {"ventana:ocultar", false}, {"ventana:enfocar", false},
        {"ventana:maximizar", false}, {"ventana:minimizar", false}, {"ventana:cerrar", false},
        {"ventana:crear", false}, {"ventana:alternar_maximizado", false}, {"ventana:empezar_arrastre", false},
        {"vista:vistas", true}, {"vista:posicion", true}, {"vista:tamano", true},
        {"vista:crear", false}, {"vista:crear_ventana", false}, {"vista:poner_tamano", false},
        {"vista:poner_posicion", false}, {"vista:poner_zoom", false}, {"vista:poner_foco", false},
        {"vista:imprimir", false},
        {"autoinicio:activar", false}, {"autoinicio:desactivar", false}, {"autoinicio:activado", false},
        {"notificacion:mostrar", false}, {"notificacion:permiso_concedido", false},
        {"notificacion:pedir_permiso", false},
        {"enlace:actuales", true}, {"enlace:registrar", false}, {"enlace:anular_registro", false},
        {"enlace:registrado", false},
        {"actualizador:buscar", true}, {"actualizador:descargar", true}, {"actualizador:instalar", true},
        {"actualizador:descargar_e_instalar", true},
        {"dialogo:mensaje", true}, {"dialogo:abrir", true}, {"dialogo:guardar", true},
        {"menu:nuevo", true}, {"menu:mostrar_contextual", true}, {"bandeja:nueva", true},
        {"bandeja:poner_menu", true}, {"recurso:cerrar", true},
        {"aplicacion:version", true}, {"aplicacion:nombre", true}, {"aplicacion:salir", false},
        {"aplicacion:ocultar", false}, {"evento:escuchar", true}, {"evento:emitir", true},
        // Near misses of real keys.
        {"Ventana:titulo", false}, {"ventana:Titulo", false}, {"titulo", false}, {"ventana_titulo", false},
        {"dialogo:preguntar", false}, {"dialogo:allow-mensaje", false},
    };
    for (const auto& [clave, concedida] : casos) {
        auto r = admitir(c.permisos, clave, "main", "main", origen_de_direccion("https://app." + kDominio + "/"));
        EXPECT_EQ(r.has_value(), concedida) << clave;
    }
}

TEST(Admision, UnaEntradaDeDenegacionGanaSinMirarLaVentana) {
    auto manifiesto = generar_manifiesto(std::string(kManifiestoAplicacion), {"a_b"}, false);
    Capacidad permite{"permite", {"main"}, {}, true, {"https://*.ejemplo.org/*"}, {"allow-a-b"}};
    Capacidad niega{"niega", {"ninguna"}, {}, false, {"https://malo.ejemplo.org/*"}, {"deny-a-b"}};
    // "allow-a-b" and "deny-a-b" resolve against the identifiers that the generated manifest gives
    // command "a_b"; otherwise construction would fail as in the next test.
    auto tabla = construir_tabla({permite, niega}, {manifiesto});
    ASSERT_TRUE(tabla) << tabla.error();
    EXPECT_TRUE(admitir(*tabla, "a_b", "main", "main", origen_de_direccion("https://bueno.ejemplo.org/")));
    // The local origin is admitted even though the allow capacity lists only a remote pattern.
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
    // Each case makes construction fail. The faults are an unknown identifier, an unknown family
    // prefix, the "default" set (reported as "predeterminado"), a URL pattern with a group, a URL
    // pattern with no scheme or host, and a window pattern with an unclosed bracket.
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
        // Only a fragment is checked, so the rest of the message can change without breaking the
        // test.
        EXPECT_NE(t.error().find(caso.fragmento), std::string::npos) << t.error();
    }
}

}  // namespace
}  // namespace quendra
