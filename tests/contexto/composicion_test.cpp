// Composition of the pages' grants from the manifests: the build's own result, nested default sets,
// the dialog family's extra pairs, and the descriptions that must stop the build.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "contexto/composicion.h"
#include "contexto/generado.h"

namespace quendra {
namespace {

// Copies each embedded configuration file into a string keyed by its path; the map sorts by path,
// so manifests gathered from it come in path order, and a path met twice would keep its last
// bytes.
std::map<std::string, std::string> textos_embebidos() {
    std::map<std::string, std::string> r;
    for (const auto& f : generado::ficheros_configuracion()) {
        r[std::string(f.ruta)] = std::string(reinterpret_cast<const char*>(f.datos.data()), f.datos.size());
    }
    return r;
}

// The manifests of this build: the application's and seventeen in all.
TEST(Composicion, ManifiestosDeEstaCompilacion) {
    auto textos = textos_embebidos();
    std::vector<std::string_view> familias;
    // The views in familias point into textos, which lives to the end of the test, so
    // leer_manifiestos reads intact texts.
    for (const auto& [ruta, texto] : textos) {
        if (ruta.starts_with("manifiestos/") && ruta.ends_with(".json")) familias.push_back(texto);
    }
    // at throws if comandos.json was not embedded, and gtest reports the uncaught exception as a
    // failure of this test.
    auto m = leer_manifiestos(textos.at("comandos.json"), familias);
    ASSERT_TRUE(m) << m.error();
    std::vector<std::string> nombres;
    for (const auto& x : *m) nombres.push_back(x.nombre);
    // Sixteen families plus the application's manifest; the expectation puts the application first
    // and the families in name order.
    EXPECT_EQ(nombres, (std::vector<std::string>{std::string(kManifiestoAplicacion), "actualizador", "aplicacion",
                                                 "autoinicio", "bandeja", "dialogo", "enlace", "estado_ventana",
                                                 "evento", "imagen", "menu", "notificacion", "nucleo", "recurso",
                                                 "ruta", "ventana", "vista"}));
    for (const auto& x : *m) {
        SCOPED_TRACE(x.nombre);
        // Every permission names one operation in one list, under its own identifier.
        for (const auto& [id, p] : x.permisos) {
            // The map key must equal the permission's own identifier, and the prefix must match
            // the list holding its one operation, e.g. allow-mensaje holds mensaje in permitidos.
            EXPECT_EQ(id, p.identificador);
            ASSERT_EQ(p.permitidos.size() + p.denegados.size(), 1u);
            EXPECT_TRUE(id.starts_with(p.permitidos.empty() ? "deny-" : "allow-"));
        }
        // Only the families are required to carry a default set.
        if (x.nombre == kManifiestoAplicacion) continue;
        ASSERT_TRUE(x.predeterminado);
        // The core family grants nothing directly; its default set is made only of other families'
        // default sets, compared as an ordered list.
        if (x.nombre == "nucleo") {
            EXPECT_TRUE(x.permisos.empty());
            EXPECT_EQ(*x.predeterminado,
                      (std::vector<std::string>{"ruta:default", "evento:default", "ventana:default", "vista:default",
                                                "aplicacion:default", "imagen:default", "recurso:default",
                                                "menu:default", "bandeja:default"}));
        }
    }
    // Question and confirmation boxes: pairs of their own that name the message box.
    const auto& dialogo = *std::find_if(m->begin(), m->end(), [](const auto& x) { return x.nombre == "dialogo"; });
    // preguntar names a pair, not an operation, yet allow-preguntar resolves to the same operation
    // as allow-mensaje.
    EXPECT_EQ(dialogo.permisos.at("allow-preguntar").permitidos, std::vector<std::string>{"mensaje"});
    EXPECT_EQ(dialogo.permisos.at("deny-confirmar").denegados, std::vector<std::string>{"mensaje"});
    EXPECT_EQ(dialogo.permisos.at("allow-mensaje").permitidos, std::vector<std::string>{"mensaje"});
}

// What the build embedded is what composing this build's description gives now.
TEST(Composicion, LoEmbebidoEsLaComposicionDeLaDescripcion) {
    auto textos = textos_embebidos();
    std::vector<std::string_view> familias;
    std::vector<Capacidad> capacidades;
    for (const auto& [ruta, texto] : textos) {
        if (ruta.starts_with("manifiestos/") && ruta.ends_with(".json")) familias.push_back(texto);
        // Every file under capacidades/ is parsed as a capability, with no extension filter, and
        // one that fails to parse stops the test.
        if (ruta.starts_with("capacidades/")) {
            auto c = leer_capacidad(texto);
            ASSERT_TRUE(c) << c.error();
            capacidades.push_back(*c);
        }
    }
    auto manifiestos = leer_manifiestos(textos.at("comandos.json"), familias);
    ASSERT_TRUE(manifiestos) << manifiestos.error();
    auto ahora = componer_concesiones(capacidades, *manifiestos);
    ASSERT_TRUE(ahora) << ahora.error();
    auto embebidas = leer_concesiones(textos.at("concesiones.json"));
    ASSERT_TRUE(embebidas) << embebidas.error();
    // Comparing the written forms rather than the structures checks the exact text the build would
    // embed.
    EXPECT_EQ(escribir_concesiones(*embebidas), escribir_concesiones(*ahora));
    // This build composes a single grant entry; the allowed count is pinned so a manifest change
    // that alters it shows up here.
    ASSERT_EQ(embebidas->size(), 1u);
    EXPECT_EQ(embebidas->front().permitidas.size(), 170u);
    EXPECT_TRUE(embebidas->front().denegadas.empty());
}

// Throws instead of asserting so it can be called inside the initializer list below; gtest turns
// the exception into a test failure.
Manifiesto familia(const std::string& texto) {
    auto m = leer_manifiesto_familia(texto);
    if (!m) throw std::runtime_error(m.error());
    return *m;
}

// One capability named c for the window main, with the given permission identifiers and every
// other field fixed.
Capacidad capacidad(std::vector<std::string> permisos) {
    return Capacidad{"c", {"main"}, {}, true, {}, std::move(permisos)};
}

TEST(Composicion, ConjuntosPredeterminadosAnidados) {
    // b's default set pulls in a's, grupo's holds only other sets, and d's pair pregunta stands
    // for its operation m.
    std::vector<Manifiesto> ms = {
        generar_manifiesto(std::string(kManifiestoAplicacion), {"orden"}, false),
        familia(R"({"nombre": "a", "operaciones": ["x", "y"], "predeterminado": ["allow-x", "deny-y"]})"),
        familia(R"({"nombre": "b", "operaciones": ["z", "w"], "predeterminado": ["allow-z", "a:default"]})"),
        familia(R"({"nombre": "grupo", "predeterminado": ["a:default", "b:default"]})"),
        familia(R"({"nombre": "d", "operaciones": ["m"], "predeterminado": ["allow-m"],
                    "pares": [{"nombre": "pregunta", "operacion": "m"}]})"),
    };
    struct Caso {
        std::vector<std::string> permisos;
        std::vector<std::string> permitidas, denegadas;
    };
    // Traced: grupo:default reaches a:default (allow-x, deny-y) and b:default (allow-z, then
    // a:default again), so a:x is listed once; results come sorted, unprefixed identifiers name
    // the application's commands, and granting and denying d:m together keeps it in both lists.
    const std::vector<Caso> casos = {
        // A set of sets; what two members reach counts once.
        {{"grupo:default"}, {"a:x", "b:z"}, {"a:y"}},
        {{"allow-orden", "b:default", "b:allow-w"}, {"a:x", "b:w", "b:z", "orden"}, {"a:y"}},
        {{"d:allow-pregunta"}, {"d:m"}, {}},
        {{"d:deny-pregunta", "d:default"}, {"d:m"}, {"d:m"}},
        {{}, {}, {}},
    };
    for (const auto& caso : casos) {
        // An empty permission list still yields one grant entry, with both lists empty.
        auto r = componer_concesiones({capacidad(caso.permisos)}, ms);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ(r->front().permitidas, caso.permitidas);
        EXPECT_EQ(r->front().denegadas, caso.denegadas);
    }
}

TEST(Composicion, DescripcionesQueDetienenLaCompilacion) {
    const auto app = generar_manifiesto(std::string(kManifiestoAplicacion), {"orden"}, false);
    struct Caso {
        std::vector<std::string> familias;
        std::vector<std::string> permisos;
        std::string fragmento;
    };
    // Mutual or self reference between default sets is reported as a cycle, an unknown family is
    // quoted in the message, a family without a default set cannot be granted as one, and unknown
    // operations or an unprefixed identifier the application lacks are named in the error.
    const std::vector<Caso> casos = {
        {{R"({"nombre": "a", "predeterminado": ["b:default"]})", R"({"nombre": "b", "predeterminado": ["a:default"]})"},
         {"a:default"},
         "circulo"},
        {{R"({"nombre": "a", "predeterminado": ["a:default"]})"}, {}, "circulo"},
        // A mistake in a set nobody grants is caught all the same.
        {{R"({"nombre": "a", "operaciones": ["x"], "predeterminado": ["allow-xx"]})"}, {}, "allow-xx"},
        {{R"({"nombre": "a", "operaciones": ["x"], "predeterminado": ["z:default"]})"}, {}, "\"z\""},
        {{R"({"nombre": "a", "operaciones": ["x"]})"}, {"a:default"}, "predeterminado"},
        {{R"({"nombre": "a", "operaciones": ["x"]})"}, {"a:allow-y"}, "allow-y"},
        {{R"({"nombre": "a", "operaciones": ["x"]})"}, {"allow-x"}, "allow-x"},
    };
    for (const auto& caso : casos) {
        // Each case starts from the application's manifest alone, so families of earlier cases do
        // not carry over.
        std::vector<Manifiesto> ms = {app};
        for (const auto& f : caso.familias) ms.push_back(familia(f));
        auto r = componer_concesiones({capacidad(caso.permisos)}, ms);
        ASSERT_FALSE(r) << caso.fragmento;
        EXPECT_NE(r.error().find(caso.fragmento), std::string::npos) << r.error();
    }

    // Files that do not read, and names given twice.
    EXPECT_FALSE(leer_manifiesto_familia(R"({"operaciones": ["x"]})"));
    // A pair may not take the name of an operation of its own family.
    EXPECT_FALSE(leer_manifiesto_familia(R"({"nombre": "a", "operaciones": ["x"],
                                             "pares": [{"nombre": "x", "operacion": "x"}]})"));
    // Two families named a are caught when the manifests are read together, before any
    // composition.
    auto dos = leer_manifiestos(R"({"comandos": ["orden"]})", {R"({"nombre": "a"})", R"({"nombre": "a"})"});
    ASSERT_FALSE(dos);
    EXPECT_NE(dos.error().find("repetido"), std::string::npos);
}

}  // namespace
}  // namespace quendra
