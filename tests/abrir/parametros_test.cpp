// What an open decides before any request: the parameter rules, the server a page may name, the
// copy's name and the notice's extension.

#include <set>

#include <gtest/gtest.h>

#include "acciones/abrir/parametros.h"

namespace quendra {
namespace {

// One row of the parameter table: a query map and the parameters it should resolve to, or nullopt
// where the map is refused.
struct CasoParametros {
    MapaTextos entrada;
    std::optional<ParametrosAbrir> esperado;
};

const MapaTextos kBase{{"clave", "K"}, {"servidor", "https://s"}, {"token", "T"}};

// Builds a query map from kBase: keys in `quitar` are erased first, then `extra` is applied over
// the rest. For example, con({{"token", ""}}) keeps clave and servidor and sets token to the empty
// string.
MapaTextos con(MapaTextos extra, const std::vector<std::string>& quitar = {}) {
    MapaTextos m = kBase;
    for (const auto& q : quitar) m.erase(q);
    for (auto& [k, v] : extra) m[k] = v;
    return m;
}

// Expected parameters with the kBase values already filled in. Fields go in ParametrosAbrir's
// aggregate order: clave, nombre, titulo, servidor, token, sinsync, version.
ParametrosAbrir p(std::string nombre, std::string titulo, bool sinsync = false, std::optional<std::string> version = {}) {
    return {"K", std::move(nombre), std::move(titulo), "https://s", "T", sinsync, std::move(version)};
}

TEST(Parametros, ReglasDeCadaClave) {
    // The rows pin these rules. Clave, servidor and token must be present, though an empty token
    // is accepted. A missing nombre falls back to the key, and a missing or empty titulo falls
    // back to nombre. Only "1" turns on sinsync. A version of up to eight digits is kept, while
    // "123456789", "v2" and "" are dropped without refusing the open.
    const std::vector<CasoParametros> casos = {
        {con({}, {"token"}), std::nullopt},
        {con({}, {"clave"}), std::nullopt},
        {con({}, {"servidor"}), std::nullopt},
        {con({{"token", ""}}), ParametrosAbrir{"K", "K", "K", "https://s", "", false, {}}},
        {con({}), p("K", "K")},
        {con({{"nombre", "a.docx"}}), p("a.docx", "a.docx")},
        {con({{"nombre", "a.docx"}, {"titulo", ""}}), p("a.docx", "a.docx")},
        {con({{"nombre", "a.docx"}, {"titulo", "Acta"}}), p("a.docx", "Acta")},
        {con({{"nombre", ""}}), p("", "")},
        {con({{"sinsync", "1"}}), p("K", "K", true)},
        {con({{"sinsync", "true"}}), p("K", "K", false)},
        {con({{"sinsync", "1"}, {"version", "2.10"}}), p("K", "K", true, "2.10")},
        {con({{"version", "12345678"}}), p("K", "K", false, "12345678")},
        {con({{"version", "123456789"}}), p("K", "K")},
        {con({{"version", "v2"}}), p("K", "K")},
        {con({{"version", ""}}), p("K", "K")},
    };
    // Comparing the optionals checks both outcomes: a refusal must be nullopt, and an accepted map
    // must match in every field.
    for (const auto& c : casos) EXPECT_EQ(resolver_parametros(c.entrada), c.esperado);
}

struct CasoServidor {
    std::string servidor;
    std::optional<std::string> configurado;
    std::optional<std::string> base;  // none: refused
};

TEST(Parametros, SoloElServidorConfiguradoOUnOrigenAdmitido) {
    // The pattern admits any https host under quendra.example. The rows show that it is consulted
    // only when no server is configured.
    const auto patron = compilar_patron_url("https://*.quendra.example/*");
    ASSERT_TRUE(patron.has_value());
    const std::vector<PatronUrl> admitidos{*patron};
    const std::optional<std::string> conf = "https://docs.empresa.example/core/";
    // Accepted servers come back normalised: lowercase host, default port 443 dropped, and "/"
    // added to a bare origin. Another path on the configured origin is accepted. User info (even
    // empty), a fragment, a query, another port, another scheme, a lookalike host and an empty
    // string are refused.
    const std::vector<CasoServidor> casos = {
        {"https://docs.empresa.example/core/", conf, "https://docs.empresa.example/core/"},
        {"https://DOCS.empresa.example", conf, "https://docs.empresa.example/"},
        {"https://docs.empresa.example:443/otra", conf, "https://docs.empresa.example/otra"},
        {"https://app.quendra.example/", std::nullopt, "https://app.quendra.example/"},
        {"https://docs.empresa.example", std::nullopt, std::nullopt},
        {"http://docs.empresa.example/core/", conf, std::nullopt},
        {"https://docs.empresa.example:8443/core/", conf, std::nullopt},
        {"https://docs.empresa.example.otro.example/", conf, std::nullopt},
        {"https://otro.example/?x=https://docs.empresa.example/", conf, std::nullopt},
        {"https://ana@docs.empresa.example/", conf, std::nullopt},
        {"https://:@docs.empresa.example/", conf, std::nullopt},
        {"https://@docs.empresa.example/core", conf, std::nullopt},
        {"https://docs.empresa.example/#x", conf, std::nullopt},
        {"https://docs.empresa.example/core/informe.pdf?", conf, std::nullopt},
        {"https://docs.empresa.example/core#", conf, std::nullopt},
        {"ftp://docs.empresa.example/", conf, std::nullopt},
        {"file:///etc/", conf, std::nullopt},
        {"docs.empresa.example", conf, std::nullopt},
        {"", conf, std::nullopt},
        {"http://quendra.example.atacante.example/", std::nullopt, std::nullopt},
    };
    for (const auto& c : casos) {
        const auto r = servidor_admitido(c.servidor, c.configurado, admitidos);
        if (c.base) {
            EXPECT_EQ(r, *c.base) << c.servidor;
        } else {
            ASSERT_FALSE(r.has_value()) << c.servidor;
            // The refusal quotes the server exactly as the page gave it, not in its normalised
            // form.
            EXPECT_EQ(r.error(), "El servidor \"" + c.servidor +
                                     "\" no es el servidor configurado en Quendra Dazo: el documento no se abre.");
        }
    }
}

struct CasoNombre {
    TipoCopia tipo;
    std::string nombre;
    std::string clave;
    std::optional<std::string> version;
    std::string esperado;
    // Left empty in most rows; when set, the copy's name carries that server's mark just before
    // the extension.
    std::optional<std::string> otro_servidor{};
};

TEST(Parametros, NombreDeLaCopia) {
    // The mark is computed rather than written out, so these rows do not depend on its exact form.
    const std::string marca = marca_servidor("http://localhost:3000");
    // The extension is taken from the last dot, and a leading-dot name like ".bashrc" is all
    // extension. ':' and '/' in the name become '_'. The key is percent-encoded except letters,
    // digits and "-_.". A sin_sync copy carries the version and time instead of the key.
    const std::vector<CasoNombre> casos = {
        {TipoCopia::normal, "informe.final.docx", "123", {}, "informe.final - 123.docx"},
        {TipoCopia::normal, "LEEME", "123", {}, "LEEME - 123"},
        {TipoCopia::normal, "acta: 3/2024.odt", "9", {}, "acta_ 3_2024 - 9.odt"},
        {TipoCopia::normal, ".bashrc", "9", {}, " - 9.bashrc"},
        {TipoCopia::normal, "a.docx", "../../etc/x y", {}, "a - ..%2F..%2Fetc%2Fx%20y.docx"},
        {TipoCopia::normal, "a.docx", "A-z_0.9", {}, "a - A-z_0.9.docx"},
        {TipoCopia::normal, "a.docx", "7", {}, "a - 7" + marca + ".docx", "http://localhost:3000/"},
        {TipoCopia::solo_lectura, "informe.docx", "123", {}, "informe (copia solo lectura 1700000000) - 123.docx"},
        {TipoCopia::solo_lectura, "a.docx", "7 ", {}, "a (copia solo lectura 1700000000) - 7%20" + marca + ".docx",
         "http://localhost:3000"},
        {TipoCopia::sin_sync, "informe.docx", "123", "2.10", "informe - v2.10 (1700000000).docx"},
        {TipoCopia::sin_sync, "informe.docx", "123", {}, "informe (1700000000).docx"},
    };
    for (const auto& c : casos) {
        // The timestamp 1700000000 is the number that appears in the read-only and sin_sync names.
        EXPECT_EQ(nombre_copia(c.tipo, c.nombre, c.clave, c.version, 1700000000, c.otro_servidor), c.esperado)
            << c.nombre;
    }
}

// Keys are only unique on their server: no two (server, key) pairs share a copy's name, however
// alike a character filter would make them.
TEST(Parametros, CadaDocumentoDeCadaServidorTieneSuNombre) {
    // Keys that a simple character filter would collapse together: a trailing space or slash,
    // percent forms, dots, the empty key, a newline and a non-UTF-8 byte.
    const std::vector<std::string> claves = {
        "7", "7 ", "7/", "7%", "7%20", "7?", "7\\", "7\n", "7\xff", ".", "..", "", "%2E"};
    const std::vector<std::optional<std::string>> servidores = {
        std::nullopt, "http://localhost:3000", "https://app.quendra.example", "https://app.quendra.example/otra"};
    std::set<std::string> nombres;
    for (const auto& servidor : servidores) {
        for (const auto& clave : claves) {
            const auto n = nombre_copia(TipoCopia::normal, "informe.txt", clave, std::nullopt, 0, servidor);
            EXPECT_EQ(n.find('/'), std::string::npos) << n;
            // Every one of the 13 keys × 4 servers (52 names) must be new to the set;
            // insert(...).second is false on a repeat.
            EXPECT_TRUE(nombres.insert(n).second) << n;
        }
    }
    // A trailing "/" names the same server.
    EXPECT_EQ(marca_servidor("http://localhost:3000/"), marca_servidor("http://localhost:3000"));
}

TEST(Parametros, ServidorConfigurado) {
    // Uppercase host and an explicit :443 in the configured value still match the normalised forms
    // below.
    const std::optional<std::string> conf = "https://DOCS.empresa.example:443/core/";
    EXPECT_TRUE(es_servidor_configurado("https://docs.empresa.example/core/", conf));
    // The trailing "/" of the path is optional for a match, but the scheme and the path itself
    // must agree.
    EXPECT_TRUE(es_servidor_configurado("https://docs.empresa.example/core", conf));
    EXPECT_FALSE(es_servidor_configurado("https://docs.empresa.example/otra/", conf));
    EXPECT_FALSE(es_servidor_configurado("http://docs.empresa.example/core/", conf));
    EXPECT_FALSE(es_servidor_configurado("https://docs.empresa.example/core/", std::nullopt));
}

TEST(Parametros, ExtensionDelAviso) {
    // The extension comes from the last path component, with either '/' or '\\' as separator. A
    // trailing separator is ignored ("a.tar.gz/" gives "gz"), case is kept, and a leading-dot
    // name, a bare trailing dot or ".." gives "".
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"informe.final.docx", "docx"}, {"LEEME", ""}, {".bashrc", ""}, {"a.", ""},
        {"carpeta.x/LEEME", ""},        {"c:\\docs\\acta.PDF", "PDF"},  {"a.tar.gz/", "gz"}, {"..", ""},
    };
    for (const auto& [nombre, ext] : casos) EXPECT_EQ(extension_aviso(nombre), ext) << nombre;
}

}  // namespace
}  // namespace quendra
