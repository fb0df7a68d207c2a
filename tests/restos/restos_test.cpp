// Every kind of name a run gives what it leaves in a folder while it works, through that kind's own
// sweep: what an ended run left (under this version's owner mark, under its id now given to another
// process, or under an earlier version's bare process id) goes; what a live run and this one name
// stays; a name in neither form is never touched; a link goes itself, never what it points at. And
// the name each maker gives is one its sweep knows: this run's stays, the same of an ended run goes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/abrir/limpieza.h"
#include "acciones/abrir/marcas.h"
#include "acciones/actualizar/flujo.h"
#include "acciones/actualizar/paquete.h"
#include "acciones/arrastrar/arrastre.h"
#include "acciones/bajar/persistencia.h"
#include "acciones/bajar/zip.h"
#include "acciones/herramientas/instalacion.h"
#include "acciones/lectura/documento.h"
#include "acciones/ocr/herramientas_ocr.h"
#include "acciones/ocr_doc/documento.h"
#include "plataforma/acciones_sistema.h"
#include "plataforma/ficheros.h"
#include "plataforma/restos.h"
#include "soporte/duenos.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using pruebas::escribir_fichero;

// One kind of leftover.
struct Clase {
    std::string que;
    // Where its names stand, under the test's folder.
    fs::path carpeta;
    // Its name in this version's form, for an owner mark and a count.
    std::function<std::string(const std::string& marca, const std::string& n)> nueva;
    // Its name in an earlier version's form, for a bare process id.
    std::function<std::string(const std::string& pid)> antigua;
    // Its sweep, given the folder its names stand in.
    std::function<void(const fs::path& carpeta)> barrer;
    // The name its maker gives now, made with `trabajo` as a scratch folder.
    std::function<std::string(const fs::path& trabajo)> hecho;
    bool carpetas = false;  // its leftovers are folders
    std::vector<std::string> tambien_se_van{};
    std::vector<std::string> tambien_quedan{};
};

// The first path a maker told its hook it creates (or renames to) with `paso`.
struct Primero {
    std::string paso;
    std::string nombre;
    GanchoDisco gancho() {
        return [this](std::string_view p, const fs::path& ruta) {
            if (nombre.empty() && p == paso) nombre = ruta.filename().string();
        };
    }
};

std::string con_sello(std::string_view prefijo, const std::string& marca, const std::string& n,
                      std::string_view sufijo = {}) {
    return std::string(prefijo) + marca + "-" + n + std::string(sufijo);
}

std::vector<Clase> clases(const pruebas::DuenosPrueba& d) {
    const auto ahora = fs::file_time_type::clock::now();
    std::vector<Clase> r;
    for (const auto prefijo : {kCarpetaZonasOcr, kCarpetaZonasTexto}) {
        const std::string p = std::string(prefijo) + "-";
        r.push_back({std::string(prefijo), "lectura-" + std::string(prefijo),
                     [p](const auto& m, const auto& n) { return con_sello(p, m, n); },
                     // Earlier versions: the id and the time in nanoseconds.
                     [p](const auto& pid) { return p + pid + "-1700000000000000000"; },
                     [](const fs::path& c) { limpiar_restos_lectura(c); },
                     [prefijo](const fs::path&) { return carpeta_de_llamada(prefijo)->filename().string(); }, true});
    }
    const std::string doc = std::string(kCarpetaOcrDoc) + "-";
    r.push_back({"ocrdoc", "lectura-ocrdoc",
                 // The key (digits) before the owner.
                 [doc](const auto& m, const auto& n) { return doc + "20240102030405" + n + "-" + m; },
                 [doc](const auto& pid) { return doc + "20240102030405-" + pid; },
                 [](const fs::path& c) { limpiar_restos_lectura(c); },
                 [](const fs::path&) { return carpeta_trabajo_ocr_doc("20240102030405")->filename().string(); }, true,
                 {}, {doc + "x1-" + d.marca_muerta, doc + "20240102030405"}});
    r.push_back({"actualizacion", "base",
                 [](const auto& m, const auto& n) { return con_sello(kPrefijoCarpetaDescarga, m, n); },
                 [](const auto& pid) { return std::string(kPrefijoCarpetaDescarga) + pid + "-3"; },
                 [](const fs::path& c) { limpiar_restos_actualizacion(c.parent_path() / "no-existe", c); },
                 [](const fs::path&) {
                     CarpetaDescarga c;
                     return crear_carpeta_descarga(c) ? c.ruta.filename().string() : std::string();
                 },
                 true});
    r.push_back({"escritor atomico", "config",
                 [](const auto& m, const auto& n) { return con_sello("config.json.tmp-", m, n); },
                 [](const auto& pid) { return "config.json.tmp-" + pid + "-4"; },
                 [](const fs::path& c) { limpiar_temporales_atomicos(c / "config.json"); },
                 [](const fs::path& t) {
                     Primero p{"crear", {}};
                     (void)escribir_fichero_atomico(t / "config.json", "{}", p.gancho());
                     return p.nombre;
                 },
                 false, {}, {"otra.json.tmp-" + d.marca_muerta + "-1", "config.json.tmp-" + d.marca_muerta + "-1.bak"}});
    r.push_back({"herramientas", "herramientas/poppler/bin",
                 [](const auto& m, const auto& n) { return con_sello("pdftotext.tmp-", m, n); },
                 [](const auto& pid) { return "pdftotext.tmp-" + pid + "-7"; },
                 [](const fs::path& c) { limpiar_restos_herramientas(c.parent_path().parent_path()); },
                 [](const fs::path& t) { return temporal_junto(t / "pdftotext").filename().string(); }});
    r.push_back({"guardado", "Descargas",
                 [](const auto& m, const auto& n) { return con_sello(kPrefijoGuardado, m, n); },
                 [](const auto& pid) { return std::string(kPrefijoGuardado) + pid + "-8"; },
                 [](const fs::path& c) { limpiar_restos_guardado(c); },
                 [](const fs::path& t) {
                     Primero p{"crear", {}};
                     const std::uint8_t datos[] = {'x'};
                     const auto nombre = [](std::uint64_t n) { return "f" + std::to_string(n) + ".txt"; };
                     (void)guardar_fichero_nuevo(t, nombre, datos, {true, p.gancho()});
                     return p.nombre;
                 },
                 false, {}, {"informe.csv"}});
    r.push_back({"zip", "destino",
                 [](const auto& m, const auto& n) { return con_sello(bajar::kPrefijoZip, m, n); },
                 [](const auto& pid) { return std::string(bajar::kPrefijoZip) + pid + "-3"; },
                 [](const fs::path& c) { bajar::limpiar_restos_zip(c); },
                 [](const fs::path& t) {
                     escribir_fichero(t / "lote" / "a.txt", "a");
                     Primero p{"crear", {}};
                     bajar::TrabajoZip trabajo{t, "lote", "n"};
                     trabajo.gancho = p.gancho();
                     (void)bajar::comprimir_carpeta_descargada(trabajo);
                     return p.nombre;
                 },
                 false, {con_sello(bajar::kPrefijoZip, d.marca_muerta, "5", ".aB3dE9")},
                 {con_sello(bajar::kPrefijoZip, d.marca_muerta, "5", ".aB3dE9x")}});
    r.push_back({"versiones", "versiones",
                 [](const auto& m, const auto& n) { return con_sello(".0.2.53.", m, n); },
                 [](const auto& pid) { return ".0.2.53." + pid + "-1"; },
                 [](const fs::path& c) { limpiar_restos_versiones(c); },
                 [](const fs::path& t) {
                     fs::create_directories(t / "0.2.52");
                     fs::create_directories(t / "0.2.51");
                     fs::create_directory_symlink("0.2.52", t / "actual");
                     Primero p{"renombrar", {}};
                     retirar_version(t, t / "0.2.51", p.gancho());
                     return p.nombre;
                 },
                 true, {con_sello(".actual.", d.marca_muerta, "2")}, {"0.2.52"}});
    r.push_back({"marcas de copias", "sesion-marcas",
                 [](const auto& m, const auto& n) { return con_sello(kPrefijoMarcaTemporal, m, n); },
                 [](const auto& pid) { return std::string(kPrefijoMarcaTemporal) + pid + ":3"; },
                 [](const fs::path& c) { limpiar_carpeta_sesion(c); },
                 [](const fs::path& t) {
                     escribir_fichero(t / "informe.pdf", "copia");
                     const auto marca = preparar_marca(t / "informe.pdf", *version_copia(t / "informe.pdf"));
                     return marca ? marca->temporal().filename().string() : std::string();
                 },
                 // A stamp in earlier versions' way was never written after this prefix.
                 false, {}, {std::string(kPrefijoMarcaTemporal) + d.pid_muerto + "-5"}});
    r.push_back({"descargas de copias", "sesion-descargas",
                 [](const auto& m, const auto& n) { return con_sello(".descarga-", m, n, ".parcial"); },
                 [](const auto& pid) { return ".descarga-" + pid + "-5.parcial"; },
                 [](const fs::path& c) { limpiar_carpeta_sesion(c); },
                 [](const fs::path& t) { return ruta_descarga_parcial(t).filename().string(); },
                 // Unstamped, as the earliest versions wrote it: their run is over.
                 false, {".descarga-12.parcial"}, {".descarga-x.parcial"}});
    r.push_back({"listas de bajadas", "bajadas",
                 [](const auto& m, const auto& n) { return con_sello("a.lista.json.tmp-", m, n); },
                 [](const auto& pid) { return "a.estado.json.tmp-" + pid; },
                 [](const fs::path& c) { limpiar_restos(c, bajar::escritor_temporal); },
                 [](const fs::path& t) { return temporal_junto(t / "a.lista.json").filename().string(); }, false,
                 {con_sello("a.estado.json.tmp-", d.pid_muerto, "3")}, {"a.estado.json.tmp-x"}});
    r.push_back({"arrastre", "quendra-arrastre/informe-1.qebpart",
                 [](const auto& m, const auto& n) { return con_sello("", m, n); },
                 [](const auto& pid) { return pid + "-2"; },
                 [ahora](const fs::path& c) { limpiar_carpeta_arrastre(c.parent_path(), ahora); },
                 [](const fs::path&) { return sello_nuevo(); }});
    return r;
}

class Restos : public pruebas::ConEntornoAislado {
protected:
    void poner(const Clase& c, const std::string& nombre) {
        const auto ruta = entorno.raiz() / c.carpeta / nombre;
        if (c.carpetas) {
            escribir_fichero(ruta / "pagina_1.png", "restos");
        } else {
            escribir_fichero(ruta, "restos");
        }
    }
    bool esta(const Clase& c, const std::string& nombre) {
        return fs::exists(fs::symlink_status(entorno.raiz() / c.carpeta / nombre));
    }
};

TEST_F(Restos, CadaBarridoQuitaSoloLoDeProcesosTerminados) {
    const auto d = pruebas::duenos_prueba();
    const std::string propio = std::to_string(::getpid());
    const auto fuera = entorno.raiz() / "fuera";
    escribir_fichero(fuera / "del-usuario.txt", "no se toca");
    for (const auto& c : clases(d)) {
        SCOPED_TRACE(c.que);
        std::vector<std::string> se_van = {
            c.nueva(d.marca_muerta, "7"),
            c.nueva(d.marca_reusada, "8"),
            c.antigua(d.pid_muerto),
            // Earlier versions' names never carry this run's id: an earlier run's that had it.
            c.antigua(propio),
        };
        std::vector<std::string> quedan = {
            c.nueva(marca_proceso(), "9"),
            c.nueva(d.marca_viva, "10"),
            c.antigua(d.pid_vivo),
            // Neither form: not ours.
            c.nueva("0-5", "11"),
            c.nueva(d.pid_muerto + "-x", "12"),
            c.nueva(d.marca_muerta + "-1", "13"),
            c.nueva(d.pid_muerto + "-99999999999999999999999", "14"),
            c.antigua("0"),
            c.antigua(d.pid_muerto + "x"),
            c.antigua(""),
        };
        se_van.insert(se_van.end(), c.tambien_se_van.begin(), c.tambien_se_van.end());
        quedan.insert(quedan.end(), c.tambien_quedan.begin(), c.tambien_quedan.end());
        for (const auto& n : se_van) poner(c, n);
        for (const auto& n : quedan) poner(c, n);
        const std::string enlace = c.nueva(d.marca_muerta, "15");
        fs::create_directory_symlink(fuera, entorno.raiz() / c.carpeta / enlace);

        c.barrer(entorno.raiz() / c.carpeta);
        for (const auto& n : se_van) EXPECT_FALSE(esta(c, n)) << n;
        for (const auto& n : quedan) EXPECT_TRUE(esta(c, n)) << n;
        EXPECT_FALSE(esta(c, enlace));
        EXPECT_TRUE(fs::exists(fuera / "del-usuario.txt"));
    }
}

TEST_F(Restos, ElBarridoConoceLoQueNombraSuHacedor) {
    const auto d = pruebas::duenos_prueba();
    for (const auto& c : clases(d)) {
        SCOPED_TRACE(c.que);
        const auto trabajo = entorno.raiz() / "trabajo" / c.carpeta;
        fs::create_directories(trabajo);
        const std::string propio = c.hecho(trabajo);
        const auto p = propio.find(marca_proceso());
        ASSERT_NE(p, std::string::npos) << propio;
        // The same name, made by an ended run and by an earlier run given this id.
        std::string muerto = propio;
        muerto.replace(p, marca_proceso().size(), d.marca_muerta);
        std::string reusado = propio;
        reusado.replace(p, marca_proceso().size(), d.marca_reusada);
        for (const auto& n : {propio, muerto, reusado}) poner(c, n);

        c.barrer(entorno.raiz() / c.carpeta);
        EXPECT_TRUE(esta(c, propio)) << propio;
        EXPECT_FALSE(esta(c, muerto)) << muerto;
        EXPECT_FALSE(esta(c, reusado)) << reusado;
    }
}

// Stamps and marks read as what they are, and only so.
TEST(Sellos, SeLeenSoloEnSusFormas) {
    const auto propio = static_cast<std::uint32_t>(::getpid());
    const std::string sello = sello_nuevo();
    ASSERT_TRUE(sello.starts_with(marca_proceso() + "-")) << sello;
    EXPECT_NE(sello_nuevo(), sello);
    struct Caso {
        std::string texto;
        std::optional<std::uint32_t> pid;
        std::optional<std::uint64_t> inicio;
    };
    const Caso sellos[] = {
        {sello, propio, dueno_de_marca(marca_proceso())->inicio},
        {"12-34-56", 12, 34},
        {"12-56", 12, std::nullopt},  // an earlier version's
        {"12-34-56-78", std::nullopt, std::nullopt},
        {"0-34-56", std::nullopt, std::nullopt},
        {"2147483648-1", std::nullopt, std::nullopt},
        {"12-99999999999999999999999-1", std::nullopt, std::nullopt},
        {"12--1", std::nullopt, std::nullopt},
        {"-12-1", std::nullopt, std::nullopt},
        {"12-34-", std::nullopt, std::nullopt},
        {"+12-34-5", std::nullopt, std::nullopt},
        {"12", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : sellos) {
        const auto d = dueno_de_sello(c.texto);
        EXPECT_EQ(d.has_value(), c.pid.has_value()) << c.texto;
        if (!d || !c.pid) continue;
        EXPECT_EQ(d->pid, *c.pid) << c.texto;
        EXPECT_EQ(d->inicio, c.inicio) << c.texto;
    }
    // A mark is "<pid>-<start>" and nothing more; an id alone is digits and nothing more.
    EXPECT_TRUE(dueno_de_marca("12-34").has_value());
    EXPECT_FALSE(dueno_de_marca("12-34-5").has_value());
    EXPECT_FALSE(dueno_de_marca("12").has_value());
    EXPECT_TRUE(dueno_de_pid("12").has_value());
    EXPECT_FALSE(dueno_de_pid("12-3").has_value());
    EXPECT_FALSE(dueno_de_pid("0").has_value());
    // Names beside another: the stamp after the last marker, and never the marker alone.
    EXPECT_EQ(dueno_tras_marca("a.tmp-b.tmp-12-34-5", ".tmp-")->pid, 12u);
    EXPECT_FALSE(dueno_tras_marca(".tmp-12-34-5", ".tmp-").has_value());
    EXPECT_EQ(temporal_junto("/x/config.json").filename().string().rfind("config.json.tmp-" + marca_proceso() + "-", 0), 0u);
}

}  // namespace
}  // namespace quendra
