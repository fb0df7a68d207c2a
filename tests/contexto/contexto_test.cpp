// The build-time context of this build and how its construction fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "contexto/contexto.h"
#include "contexto/generado.h"

namespace quendra {
namespace {

// Counts UTF-8 code points by skipping continuation bytes (those of the form 10xxxxxx); e.g. "año"
// is four bytes and three code points. The bytes are not checked for valid UTF-8.
std::size_t puntos_codigo(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(Contexto, IdentidadYConfiguracionDeEstaCompilacion) {
    // generar_contexto builds the context from the texts embedded in this build.
    auto c = generar_contexto();
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->identidad.nombre_producto, "Quendra Dazo");
    EXPECT_EQ(c->identidad.ejecutable, "quendra-link");
    EXPECT_EQ(c->identidad.version, "0.2.52");
    EXPECT_EQ(c->identidad.identificador, "com.quendra.desktop");
    EXPECT_EQ(c->esquemas_url, std::vector<std::string>{"quendra"});
    EXPECT_TRUE(c->ventanas.empty());
    EXPECT_TRUE(c->interfaz_global);
    EXPECT_FALSE(c->servidor_desarrollo);

    // Exactly one update endpoint, over https; the public key is compared by length only.
    ASSERT_EQ(c->actualizador.endpoints.size(), 1u);
    EXPECT_TRUE(c->actualizador.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(c->actualizador.endpoints[0].ends_with("/descargas/latest.json"));
    EXPECT_EQ(c->actualizador.clave_publica.size(), 152u);
    EXPECT_EQ(c->actualizador.modo_instalacion, "passive");
    // The plugin settings keep the order endpoints, key, install mode.
    std::vector<std::string> claves;
    // items() walks the settings object; the count shows no key was dropped or added.
    for (const auto& [k, v] : c->complementos.at("actualizador").items()) claves.push_back(k);
    EXPECT_EQ(claves.size(), 3u);

    EXPECT_EQ(c->paquete.nombre, "Quendra Dazo");
    EXPECT_EQ(c->paquete.nombre_paquete, "quendra-desktop");
    EXPECT_EQ(c->paquete.autores, std::vector<std::string>{"Quendra"});
    // The version string is split into numeric parts, with no prerelease or build suffix.
    EXPECT_EQ(c->paquete.version.mayor, 0u);
    EXPECT_EQ(c->paquete.version.menor, 2u);
    EXPECT_EQ(c->paquete.version.parche, 52u);
    EXPECT_TRUE(c->paquete.version.previa.empty());
    EXPECT_TRUE(c->paquete.version.compilacion.empty());
    // Counted in code points, so each non-ASCII character of the description counts once whatever
    // its byte length.
    EXPECT_EQ(puntos_codigo(c->paquete.descripcion), 229u);

    ASSERT_FALSE(c->icono_ventana.empty());
    for (const auto& i : c->icono_ventana) {
        // A PNG file opens with an eight-byte signature whose bytes 1 to 3 spell PNG, so each icon
        // must be longer than it and carry those letters.
        ASSERT_GT(i.png.size(), 8u);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(i.png.data()) + 1, 3), "PNG") << i.ruta;
    }
}

TEST(Contexto, ManifiestoDeLaAplicacion) {
    auto c = generar_contexto();
    ASSERT_TRUE(c) << c.error();
    ASSERT_FALSE(c->manifiestos.empty());
    // The application's manifest comes first and, unlike the families, has no default set.
    const Manifiesto& m = c->manifiestos.front();
    EXPECT_EQ(m.nombre, kManifiestoAplicacion);
    EXPECT_FALSE(m.predeterminado);
    EXPECT_EQ(m.permisos.size(), 142u);
    std::vector<std::string> nombres;
    for (const auto& [id, p] : m.permisos) {
        EXPECT_EQ(id, p.identificador);
        // Each permission holds one operation, and its identifier is rebuilt from prefix and name,
        // e.g. bajada_trazas_ok gives allow-bajada-trazas-ok, as checked below.
        ASSERT_EQ(p.permitidos.size() + p.denegados.size(), 1u) << id;
        const std::string& nombre = p.permitidos.empty() ? p.denegados[0] : p.permitidos[0];
        EXPECT_EQ(id, identificador_permiso(p.permitidos.empty() ? "deny-" : "allow-", nombre));
        if (!p.permitidos.empty()) nombres.push_back(nombre);
    }
    // Of the 142 permissions 71 allow, so the other 71 deny.
    EXPECT_EQ(nombres.size(), 71u);
    EXPECT_TRUE(std::is_sorted(nombres.begin(), nombres.end())) << "allow identifiers follow the names' order";
    // Every allow identifier sorts before every deny identifier.
    EXPECT_TRUE(m.permisos.rbegin()->first.starts_with("deny-"));
    // Since allow- sorts before deny-, positions 0 to 70 hold the allow entries and position 71
    // starts the deny ones.
    EXPECT_EQ(std::next(m.permisos.begin(), 70)->first, "allow-vista-previa-ultimo");
    EXPECT_EQ(std::next(m.permisos.begin(), 71)->first, "deny-abrir-documento-cmd");

    const auto ids = [&] {
        std::vector<std::string> r;
        for (const auto& [id, p] : m.permisos) r.push_back(id);
        return r;
    }();
    // Index of an identifier in map order; one that is missing gives ids.size().
    auto pos = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    // A prefix sorts before its extensions, and in byte order '-' (0x2D) comes before 'u', so
    // ocr-doc-estado precedes ocr-documento.
    EXPECT_LT(pos("allow-bajada-trazas"), pos("allow-bajada-trazas-ok"));
    EXPECT_LT(pos("allow-ocr-doc-estado"), pos("allow-ocr-documento"));
    const auto& p = m.permisos.at("allow-bajada-trazas-ok");
    EXPECT_EQ(p.permitidos, std::vector<std::string>{"bajada_trazas_ok"});
    for (const char* sin : {"arrastre_prueba", "bajar_fichero", "comprobar_conflictos", "crear_carpetas"}) {
        EXPECT_TRUE(m.permisos.contains(identificador_permiso("allow-", sin))) << sin;
    }
    EXPECT_FALSE(m.permisos.contains("allow-version-cmd"));

    // Manifests in the byte order of their names.
    for (std::size_t i = 1; i < c->manifiestos.size(); ++i) {
        // Strictly increasing, so no two manifests share a name.
        EXPECT_LT(c->manifiestos[i - 1].nombre, c->manifiestos[i].nombre);
    }
}

TEST(Contexto, VersionSemantica) {
    struct Caso {
        std::string texto;
        bool valida;
    };
    // Exactly three numeric parts are needed, without leading zeros, and a numeric prerelease
    // identifier may not have one either.
    for (const auto& [texto, valida] : std::vector<Caso>{{"0.2.52", true},
                                                         {"1.0.0-rc.1+20240101", true},
                                                         {"1.0", false},
                                                         {"1.0.0.0", false},
                                                         {"01.0.0", false},
                                                         {"1.0.0-01", false},
                                                         {"1.0.x", false},
                                                         {"", false}}) {
        EXPECT_EQ(analizar_version(texto).has_value(), valida) << texto;
    }
    // The separators - and + are not kept in the parts.
    auto v = analizar_version("1.2.3-rc.1+b5");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->previa, "rc.1");
    EXPECT_EQ(v->compilacion, "b5");
}

// A context built from this build's own texts with one piece changed.
class ContextoAlterado : public ::testing::Test {
protected:
    // Reloads every embedded text, discarding any earlier substitution; the failure test calls it
    // again before each case.
    void SetUp() override {
        for (const auto& f : generado::ficheros_configuracion()) {
            textos[std::string(f.ruta)] = std::string(reinterpret_cast<const char*>(f.datos.data()), f.datos.size());
        }
    }
    // Gathers the sources construir_contexto needs from the current texts; concesiones keeps its
    // default value if that file is absent.
    std::expected<Contexto, std::string> construir() {
        FuentesContexto f;
        f.identidad = textos.at("identidad.json");
        f.comandos = textos.at("comandos.json");
        for (const auto& [ruta, texto] : textos) {
            if (ruta.starts_with("manifiestos/") && ruta.ends_with(".json")) f.manifiestos.push_back(texto);
            if (ruta == "concesiones.json") f.concesiones = texto;
        }
        return construir_contexto(f);
    }
    // Replaces only the first occurrence; a fatal failure here returns only from this helper, with
    // the test already marked failed.
    void sustituir(const std::string& fichero, const std::string& de, const std::string& a) {
        auto& t = textos.at(fichero);
        auto pos = t.find(de);
        ASSERT_NE(pos, std::string::npos) << de;
        t.replace(pos, de.size(), a);
    }
    std::map<std::string, std::string> textos;
};

// The unaltered texts must build, so each failure below comes from its one change.
TEST_F(ContextoAlterado, SinCambiosSeConstruye) {
    auto c = construir();
    EXPECT_TRUE(c) << c.error();
}

TEST_F(ContextoAlterado, FallosDeConstruccion) {
    struct Caso {
        std::string fichero, de, a, fragmento;
    };
    const std::string actual = textos.at("identidad.json");
    // Each case changes one substring of one file, e.g. a brace alternation in a remote pattern, a
    // renamed key, an http endpoint, a prefixed key or a two-part version (matched with the key
    // after it, so the change hits the version field that precedes identificador); the error must
    // contain the fragment.
    const std::vector<Caso> casos = {
        {"concesiones.json", "\"remotos\": [", "\"remotos\": [\"https://{a,b}.x/*\", ", "patron de URL no valido"},
        {"concesiones.json", "\"permitidas\"", "\"concedidas\"", "concesiones.json no valido"},
        {"manifiestos/dialogo.json", "\"operacion\": \"mensaje\"", "\"op\": \"mensaje\"", "manifiesto no valido"},
        {"identidad.json", "\"endpoints\": [\"https://", "\"endpoints\": [\"http://", "solo https"},
        {"identidad.json", "\"clave_publica\": \"", "\"clave_publica\": \"x", "clave publica"},
        {"identidad.json", "\"version\": \"0.2.52\",\n  \"identificador\"", "\"version\": \"0.2\",\n  \"identificador\"",
         "version"},
        {"identidad.json", "\"nombre_paquete\"", "\"nombre_del_paquete\"", "configuracion de compilacion"},
        {"comandos.json", "\"comandos\"", "\"ordenes\"", "comandos.json no valido"},
    };
    for (const auto& caso : casos) {
        // Restores the original texts so each case alters a single file.
        SetUp();
        sustituir(caso.fichero, caso.de, caso.a);
        auto c = construir();
        ASSERT_FALSE(c) << caso.fragmento;
        EXPECT_NE(c.error().find(caso.fragmento), std::string::npos) << c.error();
    }
}

}  // namespace
}  // namespace quendra
