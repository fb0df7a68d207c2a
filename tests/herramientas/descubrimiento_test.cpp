// Where each reading tool is found: the variable, the tools folder, the base folders and the system's
// programs, in that order, over temporary folders; the two status answers built on them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "acciones/lectura/estado.h"
#include "acciones/ocr/localizadores.h"
#include "comun.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

using Localizador = std::function<std::optional<fs::path>()>;

// One lookup scenario: the files, folders, variables and system lists to set up, the locator to
// run and the path it should return.
struct Caso {
    const char* nombre;
    Localizador buscar;
    std::vector<std::string> ficheros;  // made empty; "{r}" is the test's root, "{h}" the tools folder
    // Folders created empty, with their parents; the marks are expanded as in `ficheros`.
    std::vector<std::string> carpetas;
    // Set after every tool and base variable has been cleared; each value is expanded and
    // normalised before it is set.
    std::map<std::string, std::string> variables;
    // The system's programs (none unless given).
    struct {
        // Copied in this order into the first four lists of ProgramasSistema; the gs and tesseract
        // entries are folders, not programs.
        std::vector<fs::path> pdftotext, convert, gs, tesseract;
    } sistema;
    // nullopt means the locator must find nothing; otherwise it is compared after expansion and
    // lexical normalisation.
    std::optional<std::string> esperado;
};

using Descubrimiento = ConHerramientas;

const Localizador xpdf = [] { return buscar_pdftotext_xpdf(); };
const Localizador poppler = [] { return buscar_pdftotext_poppler(); };
Localizador imagemagick(std::string v) {
    return [v] { return buscar_imagemagick(v); };
}
const Localizador gs = [] { return buscar_ghostscript(); };
Localizador tesseract(std::string v) {
    return [v] { return buscar_tesseract(v); };
}

TEST_F(Descubrimiento, OrdenDeBusquedaDeCadaHerramienta) {
    const std::string pw = "{r}/pw/Quendra/Utils";  // ProgramW6432's base
    const std::string pf = "{r}/pf/Quendra/Utils";  // ProgramFiles' base
    // `con` adds both base variables; `insert` keeps any value the case already gives for the same
    // key.
    const std::map<std::string, std::string> bases{{"ProgramW6432", "{r}/pw"}, {"ProgramFiles", "{r}/pf"}};
    auto con = [&](std::map<std::string, std::string> v) {
        v.insert(bases.begin(), bases.end());
        return v;
    };
    const fs::path sis = "{r}/sistema";
    // Each row gives the name, locator, files, folders, variables, system lists and expected path.
    // The gs and tesseract locators return a folder. For example, the QEB_GS_DIR file case expects
    // "{h}/gs" from "{h}/gs/gswin64c".
    const std::vector<Caso> casos = {
        {"nada en ningun sitio", poppler, {}, {}, {}, {}, std::nullopt},
        {"poppler: la variable gana a la carpeta de herramientas", poppler,
         {"{r}/mio/pdftotext", "{h}/poppler/Library/bin64/pdftotext"}, {},
         {{"QEB_PDFTOTEXT_POPPLER", "{r}/mio/pdftotext"}}, {}, "{r}/mio/pdftotext"},
        {"poppler: una variable que nombra una carpeta no cuenta", poppler,
         {"{h}/poppler/Library/bin64/pdftotext"}, {"{r}/mio"}, {{"QEB_PDFTOTEXT_POPPLER", "{r}/mio"}}, {},
         "{h}/poppler/Library/bin64/pdftotext"},
        {"poppler: la carpeta de herramientas antes que las bases", poppler,
         {"{h}/poppler/Library/bin64/pdftotext", pf + "/poppler/Library/bin64/pdftotext"}, {}, con({}), {},
         "{h}/poppler/Library/bin64/pdftotext"},
        {"poppler: el del sistema solo al final", poppler, {"{r}/sistema/pdftotext"}, {}, con({}),
         {{sis / "pdftotext"}, {}, {}, {}}, "{r}/sistema/pdftotext"},
        {"poppler: una base antes que el del sistema", poppler,
         {"{r}/sistema/pdftotext", pw + "/poppler/Library/bin64/pdftotext"}, {}, con({}),
         {{sis / "pdftotext"}, {}, {}, {}}, pw + "/poppler/Library/bin64/pdftotext"},
        {"xpdf: nunca el del sistema", xpdf, {"{r}/sistema/pdftotext"}, {}, {}, {{sis / "pdftotext"}, {}, {}, {}},
         std::nullopt},
        {"xpdf: bin32 de una base cuando no hay bin64", xpdf, {pf + "/xpdfbin/bin32/pdftotext"}, {}, con({}), {},
         pf + "/xpdfbin/bin32/pdftotext"},
        {"xpdf: ProgramW6432 antes que ProgramFiles", xpdf,
         {pf + "/xpdfbin/bin64/pdftotext", pw + "/xpdfbin/bin32/pdftotext"}, {}, con({}), {},
         pw + "/xpdfbin/bin32/pdftotext"},
        {"xpdf: la carpeta de herramientas solo mira bin64", xpdf, {"{h}/xpdfbin/bin32/pdftotext"}, {}, {}, {},
         std::nullopt},
        {"imagemagick: la carpeta de la version primero", imagemagick("6.8.9"),
         {"{h}/ImageMagick/6.8.9/convert", "{h}/ImageMagick/convert"}, {}, {}, {}, "{h}/ImageMagick/6.8.9/convert"},
        {"imagemagick: sin carpeta de version, la de ImageMagick", imagemagick("7.0"),
         {"{h}/ImageMagick/6.8.9/convert", "{h}/ImageMagick/convert"}, {}, {}, {}, "{h}/ImageMagick/convert"},
        {"imagemagick: una version que sube de carpeta no se mira", imagemagick("../.."),
         {"{h}/ImageMagick/leeme", "{h}/convert", "{h}/../convert"},
         {}, {}, {}, std::nullopt},
        {"imagemagick: QEB_IMAGEMAGICK con una carpeta se ignora", imagemagick("6.8.9"), {"{r}/im/convert"}, {},
         {{"QEB_IMAGEMAGICK", "{r}/im"}}, {}, std::nullopt},
        {"imagemagick: el convert del sistema al final", imagemagick("6.8.9"), {"{r}/sistema/convert"}, {}, {},
         {{}, {sis / "convert"}, {}, {}}, "{r}/sistema/convert"},
        {"gs: QEB_GS_DIR vacia se da tal cual", gs, {"{h}/gs/gs"}, {"{r}/gsvacia"}, {{"QEB_GS_DIR", "{r}/gsvacia"}}, {},
         "{r}/gsvacia"},
        {"gs: QEB_GS_DIR que es un fichero se ignora", gs, {"{r}/gsfichero", "{h}/gs/gswin64c"}, {},
         {{"QEB_GS_DIR", "{r}/gsfichero"}}, {}, "{h}/gs"},
        {"gs: otros nombres no cuentan", gs, {"{h}/gs/gsc", pf + "/gs/gswin32c"}, {}, con({}), {}, pf + "/gs"},
        {"gs: la carpeta del sistema con gs al final", gs, {"{r}/sistema/gs"}, {}, {}, {{}, {}, {sis}, {}},
         "{r}/sistema"},
        {"gs: la carpeta del sistema sin gs no cuenta", gs, {"{r}/sistema/convert"}, {}, {}, {{}, {}, {sis}, {}},
         std::nullopt},
        {"tesseract: QEB_TESSERACT_DIR sin programa se salta", tesseract("5.00"),
         {"{h}/Tesseract_5.00/win64/tesseract"}, {"{r}/tdir"}, {{"QEB_TESSERACT_DIR", "{r}/tdir"}}, {},
         "{h}/Tesseract_5.00/win64"},
        {"tesseract: QEB_TESSERACT_DIR con programa gana", tesseract("5.00"),
         {"{r}/tdir/tesseract", "{h}/Tesseract_5.00/win64/tesseract"}, {}, {{"QEB_TESSERACT_DIR", "{r}/tdir"}}, {},
         "{r}/tdir"},
        {"tesseract 5.00: win32 cuando solo ahi esta", tesseract("5.00"), {"{h}/Tesseract_5.00/win32/tesseract"}, {},
         {}, {}, "{h}/Tesseract_5.00/win32"},
        {"tesseract 4.1: nunca Tesseract_5.00", tesseract("4.1"),
         {"{h}/Tesseract_5.00/win64/tesseract", pf + "/Tesseract/tesseract"}, {}, con({}), {}, pf + "/Tesseract"},
        {"tesseract: la carpeta del sistema al final", tesseract("5.00"), {"{r}/sistema/tesseract"}, {}, {},
         {{}, {}, {}, {sis}}, "{r}/sistema"},
    };
    // Numbers the roots caso0, caso1 and so on in the order of the cases.
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Each case in a root of its own, with its own tools folder, so nothing of another answers.
        const fs::path raiz = entorno.raiz() / ("caso" + std::to_string(n++));
        entorno.poner("XDG_CONFIG_HOME", (raiz / "config").string());
        // Each search restarts from the beginning after a replacement, so every copy of a mark is
        // replaced. Normalising resolves "..": "{h}/../convert" becomes
        // raiz/config/com.quendra.desktop/convert, which lies outside the tools folder.
        auto expandir = [&](std::string t) {
            const std::pair<std::string, std::string> marcas[] = {
                {"{h}", (raiz / "config/com.quendra.desktop/herramientas").string()}, {"{r}", raiz.string()}};
            for (const auto& [marca, valor] : marcas) {
                for (auto p = t.find(marca); p != std::string::npos; p = t.find(marca)) t.replace(p, marca.size(), valor);
            }
            return fs::path(t).lexically_normal();
        };
        // Every file is written empty and every folder is created before any variable is set.
        for (const auto& f : c.ficheros) escribir_fichero(expandir(f), "");
        for (const auto& d : c.carpetas) fs::create_directories(expandir(d));
        // Earlier cases set these variables, so each iteration clears them again.
        // ProgramFiles(x86) was cleared by the fixture and is never set here.
        for (const char* v : {"QEB_PDFTOTEXT_XPDF", "QEB_PDFTOTEXT_POPPLER", "QEB_IMAGEMAGICK", "QEB_GS_DIR",
                              "QEB_TESSERACT_DIR", "ProgramW6432", "ProgramFiles"}) {
            entorno.poner(v, std::nullopt);
        }
        // For example, {"QEB_GS_DIR", "{r}/gsvacia"} sets the variable to the absolute path under
        // this case's root.
        for (const auto& [k, v] : c.variables) entorno.poner(k, expandir(v).string());
        // The pdfinfo list is left empty. The four copied lists are expanded in place before they
        // are installed.
        ProgramasSistema sistema{c.sistema.pdftotext, c.sistema.convert, c.sistema.gs, c.sistema.tesseract};
        for (auto* lista :
             {&sistema.pdftotext_poppler, &sistema.convert, &sistema.carpetas_gs, &sistema.carpetas_tesseract}) {
            for (auto& p : *lista) p = expandir(p.string());
        }
        fijar_programas_sistema(sistema);
        const auto encontrado = c.buscar();
        // Both sides are normalised, so a found path with redundant components still matches. Two
        // nullopts compare equal.
        EXPECT_EQ(encontrado ? std::optional(encontrado->lexically_normal()) : std::nullopt,
                  c.esperado ? std::optional(expandir(*c.esperado)) : std::nullopt);
    }
}

// The fixture starts with every Program Files variable unset.
TEST_F(Descubrimiento, BasesYVariables) {
    // Without Program Files variables only the fixed absolute base is left.
    EXPECT_EQ(carpetas_base_utilidades(), std::vector<fs::path>{"/opt/Quendra/Utils"});
    entorno.poner("ProgramFiles(x86)", "/x86");
    entorno.poner("ProgramW6432", "/w");
    // A relative ProgramFiles is dropped. The order that remains is ProgramW6432, then
    // ProgramFiles(x86), then the fixed base.
    entorno.poner("ProgramFiles", "relativa");
    EXPECT_EQ(carpetas_base_utilidades(),
              (std::vector<fs::path>{"/w/Quendra/Utils", "/x86/Quendra/Utils", "/opt/Quendra/Utils"}));
    // The locators' tools folder is the same one the fixture helper builds from the isolated
    // configuration home.
    EXPECT_EQ(carpeta_herramientas(), herramientas());

    // A variable that is not valid UTF-8 counts as unset.
    const fs::path raro = entorno.raiz() / "pdf\xff";
    escribir_fichero(raro, "");
    entorno.poner("QEB_PDFTOTEXT_POPPLER", raro.string());
    EXPECT_EQ(buscar_pdftotext_poppler(), std::nullopt);
    // The stray byte is written as EF BF BD, the UTF-8 replacement character.
    EXPECT_EQ(ruta_como_texto(raro), (entorno.raiz() / "pdf\xEF\xBF\xBD").string());
}

TEST_F(Descubrimiento, PathSinEntradasVacias) {
    escribir_fichero(entorno.raiz() / "aqui/tesseract", "");
    escribir_fichero(entorno.raiz() / "b/tesseract", "");
    const fs::path previa = fs::current_path();
    // The working folder holds a tesseract, so finding it would mean an empty entry was read as
    // ".".
    fs::current_path(entorno.raiz() / "aqui");
    // Only empty entries and a missing folder "a" remain, so nothing may be found.
    entorno.poner("PATH", "::" + (entorno.raiz() / "a").string() + "::");
    // An empty entry would mean the working folder, which holds one.
    EXPECT_EQ(buscar_en_path("tesseract"), std::nullopt);
    // The empty entries and the missing "a" are skipped, and the search reaches "b".
    entorno.poner("PATH", ":" + (entorno.raiz() / "a").string() + "::" + (entorno.raiz() / "b").string());
    EXPECT_EQ(buscar_en_path("tesseract"), entorno.raiz() / "b/tesseract");
    // With PATH unset, the working folder is not searched either.
    entorno.poner("PATH", std::nullopt);
    EXPECT_EQ(buscar_en_path("tesseract"), std::nullopt);
    // EXPECT failures do not stop the test, so the working folder is always restored.
    fs::current_path(previa);
}

TEST_F(Descubrimiento, EstadosDeLecturaYDeOcr) {
    const fs::path r = entorno.raiz();
    // The tools folder holds Tesseract 5.00, ImageMagick 6.8.9, Ghostscript and Poppler; PATH
    // holds a convert in p1 and a magick in p2.
    escribir_fichero(herramientas() / "Tesseract_5.00/win64/tesseract", "");
    escribir_fichero(herramientas() / "ImageMagick/6.8.9/convert", "");
    escribir_fichero(herramientas() / "gs/gs", "");
    escribir_fichero(herramientas() / "poppler/Library/bin64/pdftotext", "");
    escribir_fichero(r / "p1/convert", "");
    escribir_fichero(r / "p2/magick", "");
    entorno.poner("PATH", (r / "p1").string() + ":" + (r / "p2").string());

    // Its own search: a Tesseract in the tools folder alone is not reported; "magick" anywhere on
    // PATH is reported, never a "convert" found there.
    auto lectura = lectura_estado();
    EXPECT_EQ(lectura.poppler, (herramientas() / "poppler/Library/bin64/pdftotext").string());
    EXPECT_EQ(lectura.xpdf, std::nullopt);
    EXPECT_EQ(lectura.tesseract, std::nullopt);
    EXPECT_EQ(lectura.imagemagick, (r / "p2/magick").string());
    // A Tesseract-OCR folder directly under the ProgramFiles base, not under Quendra/Utils, is
    // what the reading status reports.
    escribir_fichero(r / "pf/Tesseract-OCR/tesseract", "");
    entorno.poner("ProgramFiles", (r / "pf").string());
    fs::remove(r / "p2/magick");
    lectura = lectura_estado();
    EXPECT_EQ(lectura.tesseract, (r / "pf/Tesseract-OCR/tesseract").string());
    // A "convert" along PATH may be another program: only the packaged one counts.
    EXPECT_EQ(lectura.imagemagick, std::nullopt);
    escribir_fichero(r / "sistema/convert", "");
    // A convert given as a system program does count; the empty list is put back straight
    // afterwards.
    fijar_programas_sistema(ProgramasSistema{{}, {r / "sistema/convert"}, {}, {}, {}});
    EXPECT_EQ(lectura_estado().imagemagick, (r / "sistema/convert").string());
    fijar_programas_sistema(ProgramasSistema{{}, {}, {}, {}, {}});

    // The OCR status: null config is the defaults; Tesseract as its program's path.
    const EstadoOcr esperado{(herramientas() / "ImageMagick/6.8.9/convert").string(), (herramientas() / "gs").string(),
                             (herramientas() / "Tesseract_5.00/win64/tesseract").string()};
    // A missing config is looked up with the default versions, so it gives the same answer as
    // 6.8.9 and 5.00 written out.
    EXPECT_EQ(ocr_estado(std::nullopt), esperado);
    ConfigOcr config;
    config.imagemagick_ver = "6.8.9";
    config.tesseract_ver = "5.00";
    EXPECT_EQ(ocr_estado(config), esperado);
    // No folder exists for these versions, and neither the system lists nor PATH supply one, so
    // ImageMagick and Tesseract are null. Ghostscript is not tied to a version and stays the same.
    config.imagemagick_ver = "7";
    config.tesseract_ver = "4.1";
    EXPECT_EQ(ocr_estado(config), (EstadoOcr{std::nullopt, esperado.ghostscript, std::nullopt}));

    // The tessdata folder beside Tesseract decides whether it is named.
    EXPECT_EQ(tessdata_de(herramientas() / "Tesseract_5.00/win64"), std::nullopt);
    // Once the folder exists, the same call returns its path.
    fs::create_directories(herramientas() / "Tesseract_5.00/win64/tessdata");
    EXPECT_EQ(tessdata_de(herramientas() / "Tesseract_5.00/win64"), herramientas() / "Tesseract_5.00/win64/tessdata");
}

}  // namespace
}  // namespace quendra::pruebas
