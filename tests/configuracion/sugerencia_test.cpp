// The first-start suggestion and its sources.

#include <gtest/gtest.h>

#include <map>

#include "acciones/configuracion/sugerencia.h"
#include "comun.h"
#include "plataforma/autoinicio.h"
#include "registros/escritor.h"
#include "soporte/aplicacion_prueba.h"

namespace quendra {
namespace {

// The cases below expect "<scheme>://<host>[:port]/core". Path, query and fragment are dropped and
// the host is lowercased. The port is dropped only when it is the scheme's default (443 for https,
// 80 for http), so http on 443 keeps it. A loopback host, a non-http scheme, a key in the wrong
// case or a prefixed key gives no address.
TEST(MarcaZona, DireccionSugerida) {
    const std::pair<std::string, std::optional<std::string>> casos[] = {
        {"[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://b.example/descargas/ZuraZuvirud.exe\r\n", "https://b.example/core"},
        {"HostUrl=https://b.example:443/f.exe?x=1#y", "https://b.example/core"},
        {"HostUrl=https://b.example:8443/f.exe", "https://b.example:8443/core"},
        {"HostUrl=http://B.EXAMPLE:80/", "http://b.example/core"},
        {"HostUrl=http://b.example:443/", "http://b.example:443/core"},
        // A usable referrer anywhere wins over any host line.
        {"HostUrl=https://host.example/\nReferrerUrl=https://ref.example/pagina", "https://ref.example/core"},
        {"ReferrerUrl=ftp://ref.example/\nHostUrl=https://host.example/", "https://host.example/core"},
        {"ReferrerUrl=no es una url\nReferrerUrl=https://segunda.example/", "https://segunda.example/core"},
        {"  ReferrerUrl=   https://blancos.example/a  \r\n", "https://blancos.example/core"},
        {"ReferrerUrl=https://localhost/\nHostUrl=http://127.0.0.1:3000/", std::nullopt},
        {"ReferrerUrl=https://LocalHost:9/\nHostUrl=https://sirve.example/", "https://sirve.example/core"},
        {"referrerurl=https://minusculas.example/", std::nullopt},
        {"X-HostUrl=https://otra.example/", std::nullopt},
        {"HostUrl=about:blank", std::nullopt},
        {"HostUrl=https://[::1]:8080/", "https://[::1]:8080/core"},
        {"[ZoneTransfer]\nZoneId=3\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [texto, esperado] : casos) {
        // Streaming the text after the check labels the failing case.
        EXPECT_EQ(url_de_marca_zona(texto), esperado) << texto;
    }
}

// Only names that start with "zurazuvirud" and end in ".exe", ignoring case, and that have a write
// time are kept. They are ordered newest first, so the three tied at 20 s come out a, b, c,
// between the 30 s and 10 s entries.
TEST(Instaladores, FiltroYOrden) {
    using namespace std::chrono_literals;
    // A default file_time_type is the clock's epoch, so every time here is an offset of seconds
    // from it.
    const std::filesystem::file_time_type t0{};
    const std::vector<EntradaCarpeta> entradas = {
        {"/d/zurazuvirud-1.0.exe", t0 + 10s},
        {"/d/ZuraZuvirud Setup.EXE", t0 + 30s},
        {"/d/otro.exe", t0 + 50s},
        {"/d/zurazuvirud.msi", t0 + 50s},
        {"/d/mi-zurazuvirud.exe", t0 + 50s},
        {"/d/zurazuvirud-sin-fecha.exe", std::nullopt},
        {"/d/zurazuvirud-a.exe", t0 + 20s},
        {"/d/zurazuvirud-b.exe", t0 + 20s},
        {"/d/zurazuvirud-c.exe", t0 + 20s},
    };
    const std::vector<CandidatoInstalador> esperado = {
        {"/d/ZuraZuvirud Setup.EXE", t0 + 30s},
        {"/d/zurazuvirud-a.exe", t0 + 20s},
        {"/d/zurazuvirud-b.exe", t0 + 20s},
        {"/d/zurazuvirud-c.exe", t0 + 20s},
        {"/d/zurazuvirud-1.0.exe", t0 + 10s},
    };
    EXPECT_EQ(buscar_instalador_descargado(entradas), esperado);
}

// --- the sources, over real folders and extended attributes -------------------------------------

struct Instalador {
    std::string nombre;
    // This becomes the file's modification time relative to the others, and that decides which
    // installer is tried first.
    int segundos;                                 // last write, relative
    // Maps an extended attribute name to its value, and each pair is written onto the file.
    std::map<std::string, std::string> marcas;    // extended attributes
};

// Texts left null are absent (no file, nothing offered, no server suggested).
struct CasoSugerencia {
    const char* nombre;
    const char* config;       // "config.json"
    const char* origen_web;   // offered through the beacon
    const char* origen_txt;
    std::vector<Instalador> descargas;
    bool autoinicio_activo;   // the autostart entry before asking
    bool autoinicio;          // answered
    const char* servidor;     // answered
    // "{D}" stands for the Downloads folder and is replaced with its real path before the lines
    // are compared.
    std::vector<std::string> log;  // after "sugerencia_configuracion: pedida por la ventana"
};

// kReferente is preferred when both are present, as the case "el referente de la marca gana"
// expects.
const std::string kOrigen = "user.xdg.origin.url";
const std::string kReferente = "user.xdg.referrer.url";

class Sugerencia : public pruebas::ConEntornoAislado {
protected:
    // carpeta is declared before app, so it is initialized first, which app's constructor needs.
    std::filesystem::path carpeta = entorno.config() / "com.quendra.desktop";
    pruebas::AplicacionPrueba app{carpeta};
};

TEST_F(Sugerencia, FuentesEnOrden) {
    const std::string d = "{D}";  // the Downloads folder in log lines
    // The expected order is this: a configured non-loopback server wins and logs nothing more,
    // then the web offer, then origen.txt, then marks on installers newest first, skipping any
    // that yield none. When no usable server is configured, every case answers autoinicio true.
    // When one is, the answer follows the autostart entry as it stood.
    const std::vector<CasoSugerencia> casos = {
        {"nada", nullptr, nullptr, nullptr, {}, false, true, nullptr, {"origen: no hay origen.txt"}},
        {"servidor configurado",
         R"({"servidor":"https://guardado.example/core"})", "https://web.example/core",
         "HostUrl=https://txt.example/", {{"zurazuvirud.exe", 0, {{kOrigen, "https://marca.example/"}}}}, true,
         true, "https://guardado.example/core", {}},
        {"servidor configurado sin autoinicio", R"({"servidor":"https://guardado.example/"})", nullptr, nullptr, {}, false,
         false, "https://guardado.example/", {}},
        {"configurado en local cuenta como nada", R"({"servidor":"http://127.0.0.1:3000/"})", nullptr, nullptr, {}, true,
         true, nullptr, {"origen: no hay origen.txt"}},
        {"la web primero", nullptr, "https://web.example/core", "HostUrl=https://txt.example/",
         {{"zurazuvirud.exe", 0, {{kOrigen, "https://marca.example/"}}}}, false, true, "https://web.example/core", {}},
        {"origen.txt antes que las marcas", nullptr, nullptr, "[ZoneTransfer]\r\nHostUrl=https://txt.example:8443/x\r\n",
         {{"zurazuvirud.exe", 0, {{kOrigen, "https://marca.example/"}}}}, false,
         true, "https://txt.example:8443/core", {R"(origen: origen.txt -> Some("https://txt.example:8443/core"))"}},
        {"origen.txt con bytes rotos", nullptr, nullptr, "\xFF\xFE\n HostUrl=https://roto.example/\xC3(\n", {}, false,
         true, "https://roto.example/core", {R"(origen: origen.txt -> Some("https://roto.example/core"))"}},
        {"origen.txt inservible", nullptr, nullptr, "HostUrl=http://localhost/\n",
         {{"zurazuvirud.exe", 0, {{kOrigen, "https://marca.example/f.exe"}}}}, false,
         true, "https://marca.example/core",
         {"origen: origen.txt -> None", R"(origen: marca de {D}/zurazuvirud.exe -> Some("https://marca.example/core"))"}},
        {"el referente de la marca gana", nullptr, nullptr, nullptr,
         {{"ZuraZuvirud-Setup.EXE", 0,
           {{kOrigen, "https://cdn.example/f.exe"}, {kReferente, "https://portal.example/descargas"}}}},
         false, true, "https://portal.example/core",
         {"origen: no hay origen.txt",
          R"(origen: marca de {D}/ZuraZuvirud-Setup.EXE -> Some("https://portal.example/core"))"}},
        {"el mas nuevo sin marca: el anterior", nullptr, nullptr, nullptr,
         {{"zurazuvirud-viejo.exe", 10, {{kReferente, "https://viejo.example/"}}},
          {"zurazuvirud-nuevo.exe", 20, {}},
          {"zurazuvirud-antiguo.exe", 5, {{kReferente, "https://antiguo.example/"}}}},
         false, true, "https://viejo.example/core",
         {"origen: no hay origen.txt", R"(origen: marca de {D}/zurazuvirud-viejo.exe -> Some("https://viejo.example/core"))"}},
        {"marca local: el siguiente", nullptr, nullptr, nullptr,
         {{"zurazuvirud-nuevo.exe", 20, {{kOrigen, "http://localhost:8080/f.exe"}}},
          {"zurazuvirud-viejo.exe", 10, {{kOrigen, "https://viejo.example/f.exe"}}}},
         false, true, "https://viejo.example/core",
         {"origen: no hay origen.txt", "origen: marca de {D}/zurazuvirud-nuevo.exe -> None",
          R"(origen: marca de {D}/zurazuvirud-viejo.exe -> Some("https://viejo.example/core"))"}},
        {"otros ficheros no cuentan", nullptr, nullptr, nullptr,
         {{"otro.exe", 30, {{kOrigen, "https://otro.example/"}}},
          {"zurazuvirud.msi", 30, {{kOrigen, "https://msi.example/"}}}},
         false, true, nullptr, {"origen: no hay origen.txt"}},
        {"una marca no se desborda a otra linea", nullptr, nullptr, nullptr,
         {{"zurazuvirud.exe", 0, {{kOrigen, "ftp://a.example/\nReferrerUrl=https://colada.example/"}}}},
         false, true, nullptr, {"origen: no hay origen.txt", "origen: marca de {D}/zurazuvirud.exe -> None"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Files from the previous case are removed so they cannot feed this one.
        std::filesystem::remove_all(carpeta);
        std::filesystem::remove_all(entorno.home() / "Descargas");
        std::filesystem::create_directories(carpeta);
        pruebas::DescargasConMarcas descargas(entorno);
        if (c.config) pruebas::escribir_fichero(carpeta / "config.json", c.config);
        if (c.origen_txt) pruebas::escribir_fichero(carpeta / "origen.txt", c.origen_txt);
        for (const auto& i : c.descargas) {
            const auto f = descargas.fichero(i.nombre, i.segundos);
            for (const auto& [atributo, valor] : i.marcas) pruebas::DescargasConMarcas::marcar(f, atributo, valor);
        }
        // Autostart lives outside the config folder and persists between cases, so each case sets
        // it explicitly. has_value means the call succeeded.
        ASSERT_TRUE((c.autoinicio_activo ? activar_autoinicio() : desactivar_autoinicio()).has_value());
        OrigenWeb origen;
        // Stores the offer directly with guardar rather than through registrar_origen_web, the
        // route OrigenWeb.OrigenOfrecidoPorLaWeb tests.
        if (c.origen_web) origen.guardar(c.origen_web);

        // Capture begins here, so the first line expected is the request's own.
        pruebas::LineasLog log;
        const SugerenciaConfiguracion esperado{c.autoinicio, c.servidor ? std::optional<std::string>(c.servidor)
                                                                        : std::nullopt};
        EXPECT_EQ(sugerencia_configuracion(app, origen), esperado);
        std::vector<std::string> esperado_log{"sugerencia_configuracion: pedida por la ventana"};
        for (auto linea : c.log) {
            // Only the first "{D}" is replaced, and each expected line holds at most one.
            if (const auto p = linea.find(d); p != std::string::npos) linea.replace(p, d.size(), descargas.carpeta().string());
            esperado_log.push_back(linea);
        }
        EXPECT_EQ(log.lineas(), esperado_log);
    }
}

TEST_F(Sugerencia, RespuestaJson) {
    // An absent server is written as JSON null, and autoinicio comes before servidor.
    EXPECT_EQ(a_json(SugerenciaConfiguracion{true, std::nullopt}), R"({"autoinicio":true,"servidor":null})");
    EXPECT_EQ(a_json(SugerenciaConfiguracion{false, "https://a.example/core"}),
              R"({"autoinicio":false,"servidor":"https://a.example/core"})");
}

TEST_F(Sugerencia, OrigenOfrecidoPorLaWeb) {
    OrigenWeb origen;
    pruebas::LineasLog log;
    const std::pair<std::string, bool> ofertas[] = {
        {"no es una url", false},
        {"ftp://web.example/", false},
        {"https://localhost:8443/", false},
        {"http://127.0.0.1/", false},
        {"file:///srv/quendra", false},
        {"https://Primera.example:8443/ruta?x#y", true},
        {"https://segunda.example:443/otra", true},
    };
    for (const auto& [texto, tomada] : ofertas) EXPECT_EQ(registrar_origen_web(app, texto, origen), tomada) << texto;
    // The last offer wins.
    EXPECT_EQ(origen.leer(), "https://segunda.example/core");
    // Only accepted offers are logged, each in its normalized form.
    EXPECT_EQ(log.lineas(), (std::vector<std::string>{"origen: la web ofrece https://primera.example:8443/core",
                                                      "origen: la web ofrece https://segunda.example/core"}));
    // The stored offer is what sugerencia_configuracion suggests while no server is configured.
    EXPECT_EQ(sugerencia_configuracion(app, origen).servidor, "https://segunda.example/core");

    // Once a server is configured, offers are refused and nothing is stored.
    pruebas::escribir_fichero(carpeta / "config.json", R"({"servidor":"https://guardado.example/"})");
    // config.json is written after app was built and still takes effect, so the configured server
    // is read at the time of each call.
    EXPECT_FALSE(registrar_origen_web(app, "https://tercera.example/", origen));
    EXPECT_EQ(origen.leer(), "https://segunda.example/core");
}

}  // namespace
}  // namespace quendra
