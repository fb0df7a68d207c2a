// Zone text: the rectangle and page rules, the checks of a call, which pdftotext build runs with
// which arguments (stand-ins that log them), and the real pdftotext on a two-page PDF.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>

#include "acciones/lectura/zonas.h"
#include "comun.h"
#include "pdf_prueba.h"
#include "plataforma/rutas.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

TEST(ZonasTexto, AreaDeUnaZona) {
    const std::pair<const char*, std::optional<AreaZona>> casos[] = {
        {"T1.200x300+10+20", AreaZona{10, 20, 1200, 300}},
        {"  200x300+-5+0 ", AreaZona{-5, 0, 200, 300}},
        {"1.500x150+250+300", AreaZona{250, 300, 1500, 150}},
        {"+10x20+1+2", std::nullopt},          // the size is before the first "+"
        {"200x300", std::nullopt},             // no position
        {"200X300+1+2", std::nullopt},         // only a lower-case "x"
        {"200x300+1", std::nullopt},           // no y
        {"0x300+1+2", std::nullopt},           // no width
        {"200x-3+1+2", std::nullopt},          // negative height
        {"200x300+1+-", std::nullopt},         // a lone sign
        {"200x300+1+", std::nullopt},          // empty y
        {"200x 3 0+1+2", std::nullopt},        // blanks inside a number
        {"TT200x300+1+2", std::nullopt},       // one "T" only
        {"200x300+1+99999999999999999999", std::nullopt},
        {"200x300+-9223372036854775808+9223372036854775807",
         AreaZona{INT64_MIN, INT64_MAX, 200, 300}},
    };
    for (const auto& [texto, area] : casos) EXPECT_EQ(parsear_area(texto), area) << texto;
    // What reaches ImageMagick is written from the numbers, never the page's own text.
    EXPECT_EQ(geometria(*parsear_area("1.500x150+250+300")), "1500x150+250+300");
    EXPECT_EQ(geometria(AreaZona{-5, 7, 10, 20}), "10x20-5+7");
}

TEST(ZonasTexto, PaginasDelDocumentoYDeLaZona) {
    // The count is pdfinfo's last "Pages:" line: a title that spans lines and names a count comes
    // before it and never decides.
    const std::pair<std::string, std::optional<std::int64_t>> cuentas[] = {
        {"Title:          x\nPages:          3\nEncrypted:      no\n", 3},
        {"Title:          a\nPages: 9\nCreator: b\nPages:\t12\r\nPage size: 612 x 792 pts\n", 12},
        {"Title:          Pages: 4\n", std::nullopt},
        {"Pages:          0\n", std::nullopt},
        {"Pages:          -3\n", std::nullopt},
        {"Pages:          3 paginas\n", std::nullopt},
        {"Pages:\n", std::nullopt},
        {"Pages:          3\nPages:          x\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [salida, n] : cuentas) EXPECT_EQ(paginas_de_pdfinfo(salida), n) << salida;

    // A page the document does not have is never another page: the zone is told so, and with the
    // count unknown no page is read at all.
    using Rango = std::expected<RangoPaginas, std::string>;
    const auto falta = [](const std::string& t) { return Rango(std::unexpected(t)); };
    const std::string desconocida = "no se sabe cuantas paginas tiene el documento: no se encuentra pdfinfo";
    struct Caso {
        std::int64_t pagina;
        CuentaPaginas total;
        Rango rango;
    };
    const Caso casos[] = {
        {-1, 5, RangoPaginas{1, 5}},
        {-2, 5, RangoPaginas{1, 1}},
        {0, 5, RangoPaginas{1, 1}},
        {3, 5, RangoPaginas{3, 3}},
        {5, 5, RangoPaginas{5, 5}},
        {6, 5, falta("el documento tiene 5 paginas y la zona pide la pagina 6")},
        {40, 5, falta("el documento tiene 5 paginas y la zona pide la pagina 40")},
        {99901, 5, falta("el documento tiene 5 paginas y la zona pide la pagina 99901")},
        {99999, 5, RangoPaginas{5, 5}},
        {100000, 5, RangoPaginas{5, 5}},
        {INT64_MAX, 5, RangoPaginas{5, 5}},
        {99998, 5, RangoPaginas{3, 3}},
        {99997, 5, RangoPaginas{2, 2}},
        {99996, 5, RangoPaginas{1, 1}},
        {99995, 5, falta("el documento tiene 5 paginas y la zona pide la pagina 5 antes de la ultima")},
        {99902, 5, falta("el documento tiene 5 paginas y la zona pide la pagina 98 antes de la ultima")},
        {99998, 2, falta("el documento tiene 2 paginas y la zona pide la pagina 2 antes de la ultima")},
        {2, 1, falta("el documento tiene 1 pagina y la zona pide la pagina 2")},
        {-1, 1, RangoPaginas{1, 1}},
        {1, std::unexpected(desconocida), falta(desconocida)},
        {-1, std::unexpected(desconocida), falta(desconocida)},
        {99999, std::unexpected(desconocida), falta(desconocida)},
    };
    for (const auto& c : casos) {
        const std::string traza = std::to_string(c.pagina) + " de " + (c.total ? std::to_string(*c.total) : "?");
        EXPECT_EQ(paginas_de_zona_texto(c.pagina, c.total), c.rango) << traza;
        // OCR zones read one page: -1 is page 1 there.
        const auto una = pagina_de_zona(c.pagina, c.total);
        if (c.pagina == -1 && c.total) {
            EXPECT_EQ(una, 1) << traza;
        } else if (c.rango) {
            EXPECT_EQ(una, c.rango->primera) << traza;
        } else {
            ASSERT_FALSE(una) << traza;
            EXPECT_EQ(una.error(), c.rango.error()) << traza;
        }
    }
}

class TextoZonas : public ConHerramientas {
protected:
    fs::path pdf() const { return entorno.raiz() / "doc.pdf"; }
    fs::path registro() const { return entorno.raiz() / "llamadas"; }
    // The logged calls; the document the call opened, read as an inherited descriptor, as "DOC", and
    // the call's own folder, where the program ran, as "W".
    std::vector<std::string> llamadas() const {
        std::vector<std::string> r;
        std::ifstream f(registro());
        const std::regex documento(R"(/dev/fd/[0-9]+)");
        const std::regex carpeta(R"(^(\w+) /\S*/quendra-texto-[0-9]+-[0-9]+-[0-9]+ )");
        for (std::string l; std::getline(f, l);) {
            r.push_back(std::regex_replace(std::regex_replace(l, documento, "DOC"), carpeta, "$1 W "));
        }
        return r;
    }
    // A stand-in that logs "<name> <folder> <arguments>" and prints `salida`.
    fs::path sustituto(const std::string& nombre, const std::string& salida) const {
        const fs::path p = entorno.raiz() / "prog" / nombre;
        escribir_programa(p, "echo " + nombre + " \"$(pwd -P)\" \"$@\" >> '" + registro().string() + "'\nprintf '" +
                                 salida + "'");
        return p;
    }
    // The calls' folders left under the temporary base.
    static std::vector<std::string> carpetas_restantes() {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(*base_temporal())) {
            if (e.path().filename().string().starts_with("quendra-texto")) r.push_back(e.path().filename());
        }
        return r;
    }
    static ZonaLectura zona(std::string id, std::string area, std::int64_t pagina, bool mant = false) {
        return {std::move(id), std::move(area), pagina, mant};
    }
};

TEST_F(TextoZonas, ComprobacionesDeLaLlamada) {
    const std::vector<ZonaLectura> una{zona("a", "", 1)};
    fs::create_directories(entorno.raiz() / "carpeta");
    EXPECT_EQ(texto_zonas((entorno.raiz() / "carpeta").string(), una).error(), "el documento no existe");
    EXPECT_EQ(texto_zonas((entorno.raiz() / "nada.pdf").string(), una).error(), "el documento no existe");

    // One byte over the limit, without writing it: refused before anything is read.
    const fs::path grande = entorno.raiz() / "grande.pdf";
    escribir_fichero(grande, "%PDF");
    fs::resize_file(grande, kMaxBytesDocumentoZonas + 1);
    EXPECT_EQ(texto_zonas(grande.string(), una).error(), "el documento es demasiado grande");

    escribir_fichero(pdf(), "%PDF");
    EXPECT_EQ(texto_zonas(pdf().string(), {}).error(), "numero de zonas no valido");
    EXPECT_EQ(texto_zonas(pdf().string(), std::vector<ZonaLectura>(401, zona("z", "", 1))).error(),
              "numero de zonas no valido");
    escribir_fichero(pdf(), "%PD");
    EXPECT_EQ(texto_zonas(pdf().string(), una).error(), "solo se leen PDF");
    escribir_fichero(pdf(), "xPDF-1.4");
    EXPECT_EQ(texto_zonas(pdf().string(), una).error(), "solo se leen PDF");

    // 400 zones pass; with no tool each carries its own error, the first one missing being the
    // count of pages.
    escribir_fichero(pdf(), "%PDF y nada mas");
    auto r = texto_zonas(pdf().string(), std::vector<ZonaLectura>(400, zona("z", "", 1)));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 400u);
    EXPECT_EQ(r->back().error, "no se sabe cuantas paginas tiene el documento: no se encuentra pdfinfo");
    poner_pdfinfo(1);
    r = texto_zonas(pdf().string(), std::vector<ZonaLectura>(400, zona("z", "", 1)));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->back().error, "no se encuentra xpdf (pdftotext)");
}

TEST_F(TextoZonas, CadaZonaConSuPrograma) {
    escribir_fichero(pdf(), "%PDF tres paginas");
    poner_pdfinfo(3);
    const auto ruta = pdf().string();
    const std::vector<ZonaLectura> zonas{
        zona("recorte", "T1.200x300+10+-20", 2),
        zona("tabla", "sin area", -1, true),
        zona("hueco", "0x10+1+1", 99998),
    };

    // Neither build: each zone says which one it needed.
    auto r = texto_zonas(ruta, zonas);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)[0], (TextoZona{"recorte", "", "no se encuentra poppler (pdftotext)"}));
    EXPECT_EQ((*r)[1], (TextoZona{"tabla", "", "no se encuentra xpdf (pdftotext)"}));

    // Both: the crop goes to Poppler's build, the rest to Xpdf's, "-table" included.
    entorno.poner("QEB_PDFTOTEXT_POPPLER", sustituto("poppler", "\\r\\n\\f texto\\t\\n\\n").string());
    entorno.poner("QEB_PDFTOTEXT_XPDF", sustituto("xpdf", "tabla\\n").string());
    r = texto_zonas(ruta, zonas);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (std::vector<TextoZona>{{"recorte", " texto\t", ""}, {"tabla", "tabla", ""}, {"hueco", "tabla", ""}}));
    // Each run in the call's own folder, reading the document the call opened.
    EXPECT_EQ(llamadas(), (std::vector<std::string>{
                              "poppler W -f 2 -l 2 -layout -r 300 -x 10 -y -20 -W 1200 -H 300 -nopgbrk -enc UTF-8 DOC -",
                              "xpdf W -f 1 -l 3 -nopgbrk -table -enc UTF-8 DOC -",
                              "xpdf W -f 1 -l 1 -nopgbrk -enc UTF-8 DOC -",
                          }));
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});

    // Poppler's alone: it never gets "-table".
    fs::remove(registro());
    entorno.poner("QEB_PDFTOTEXT_XPDF", std::nullopt);
    r = texto_zonas(ruta, {zonas[1]});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(llamadas(), std::vector<std::string>{"poppler W -f 1 -l 3 -nopgbrk -enc UTF-8 DOC -"});
}

TEST_F(TextoZonas, FallosDelProgramaEnSuZona) {
    escribir_fichero(pdf(), "%PDF");
    poner_pdfinfo(1);
    const fs::path p = entorno.raiz() / "prog/pdftotext";
    entorno.poner("QEB_PDFTOTEXT_XPDF", p.string());
    const std::vector<ZonaLectura> zonas{zona("a", "", 1), zona("b", "", 1)};
    // The whole standard error, trimmed, every line of it.
    escribir_programa(p, "printf '  Error: uno\\nError: dos \\n' >&2; exit 3");
    auto r = texto_zonas(pdf().string(), zonas);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (std::vector<TextoZona>{{"a", "", "Error: uno\nError: dos"}, {"b", "", "Error: uno\nError: dos"}}));
    escribir_programa(p, "exit 1");
    EXPECT_EQ(texto_zonas(pdf().string(), zonas)->front().error, p.string() + " termino con error");
    fs::permissions(p, fs::perms::owner_read);
    EXPECT_TRUE(texto_zonas(pdf().string(), zonas)->front().error.starts_with("no se pudo ejecutar " + p.string() + ": "));
}

TEST_F(TextoZonas, PdftotextDeVerdad) {
    // Two pages of two words each, far apart: a crop at 300 dpi takes one word.
    escribir_fichero(pdf(), pdf_de_texto({{{72, 700, "Alfa Beta"}, {72, 400, "Gamma"}, {350, 400, "Zeta"}},
                                          {{72, 700, "Delta"}, {350, 400, "Omega"}}}));
    fijar_programas_sistema(ProgramasSistema{{"/usr/bin/pdftotext"}, {}, {}, {}, {"/usr/bin/pdfinfo"}});
    const std::string izquierda = "800x150+250+1550";   // around (72, 400) points
    const std::string derecha = "800x150+1400+1550";    // around (350, 400) points
    const std::vector<ZonaLectura> zonas{
        zona("gamma", "T" + izquierda, 1), zona("zeta", derecha, 1),     zona("ultima", derecha, 99999),
        zona("cuarenta", derecha, 40),     zona("atras", izquierda, 99998), zona("tabla", "", 2, true),
        zona("todo", "", -1),
    };
    const auto r = texto_zonas(pdf().string(), zonas);
    ASSERT_TRUE(r.has_value()) << r.error();
    const std::vector<TextoZona> esperado{
        {"gamma", "Gamma", ""},  {"zeta", "Zeta", ""},   {"ultima", "Omega", ""},
        {"cuarenta", "", "el documento tiene 2 paginas y la zona pide la pagina 40"},
        {"atras", "", "el documento tiene 2 paginas y la zona pide la pagina 2 antes de la ultima"},
        {"tabla", "Delta\n\nOmega", ""},
        {"todo", "Alfa Beta\n\nGamma\n\nZeta\n\nDelta\n\nOmega", ""},
    };
    EXPECT_EQ(*r, esperado);

    // A path that starts with "-" is still a path.
    const fs::path previa = fs::current_path();
    fs::current_path(entorno.raiz());
    fs::copy_file(pdf(), "-doc.pdf");
    const auto guion = texto_zonas("-doc.pdf", {zona("g", izquierda, 1)});
    fs::current_path(previa);
    ASSERT_TRUE(guion.has_value()) << guion.error();
    EXPECT_EQ(guion->front(), (TextoZona{"g", "Gamma", ""}));
}

// The count is pdfinfo's, run once per call on the document the call opened, beside the pdftotext
// found before the system's; one that fails or tells no count is every zone's answer, and no zone is
// read from a page it does not name.
TEST_F(TextoZonas, LaCuentaDePaginasEsDePdfinfo) {
    escribir_fichero(pdf(), "%PDF /Type /Page /Type /Page /Type /Page");
    poner_pdfinfo(3);
    entorno.poner("QEB_PDFTOTEXT_POPPLER", sustituto("poppler", "texto").string());
    const std::vector<ZonaLectura> zonas{zona("tercera", "", 3), zona("ultima", "", 99999)};
    struct Caso {
        std::string pdfinfo;  // beside Poppler's pdftotext; empty: none there
        std::vector<TextoZona> esperado;
        std::vector<std::string> llamadas;
    };
    const std::string fallo = "no se sabe cuantas paginas tiene el documento: ";
    const Caso casos[] = {
        {"", {{"tercera", "texto", ""}, {"ultima", "texto", ""}},
         {"poppler W -f 3 -l 3 -nopgbrk -enc UTF-8 DOC -", "poppler W -f 3 -l 3 -nopgbrk -enc UTF-8 DOC -"}},
        {"printf 'Pages:          2\\n'",
         {{"tercera", "", "el documento tiene 2 paginas y la zona pide la pagina 3"}, {"ultima", "texto", ""}},
         {"pdfinfo W DOC", "poppler W -f 2 -l 2 -nopgbrk -enc UTF-8 DOC -"}},
        {"echo 'Syntax Error: Couldn'\\''t read xref table' >&2; exit 1",
         {{"tercera", "", fallo + "Syntax Error: Couldn't read xref table"},
          {"ultima", "", fallo + "Syntax Error: Couldn't read xref table"}},
         {"pdfinfo W DOC"}},
        {"printf 'Title: x\\n'", {{"tercera", "", fallo + "pdfinfo no dio su numero"}, {"ultima", "", fallo + "pdfinfo no dio su numero"}},
         {"pdfinfo W DOC"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.pdfinfo);
        fs::remove(registro());
        fs::remove(entorno.raiz() / "prog" / "pdfinfo");
        if (!c.pdfinfo.empty()) {
            escribir_programa(entorno.raiz() / "prog" / "pdfinfo",
                              "echo pdfinfo \"$(pwd -P)\" \"$@\" >> '" + registro().string() + "'\n" + c.pdfinfo);
        }
        const auto r = texto_zonas(pdf().string(), zonas);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, c.esperado);
        EXPECT_EQ(llamadas(), c.llamadas);
    }
}

// A PDF whose page objects and page tree sit in a compressed object stream: its third page is read
// as the third, and a page past it is not read at all.
TEST_F(TextoZonas, PaginasEnFlujosDeObjetos) {
    escribir_fichero(pdf(), pdf_en_flujos({{{72, 700, "Uno"}}, {{72, 700, "Dos"}}, {{72, 700, "Tres"}, {350, 400, "Cuatro"}}}));
    fijar_programas_sistema(ProgramasSistema{{"/usr/bin/pdftotext"}, {}, {}, {}, {"/usr/bin/pdfinfo"}});
    const std::vector<ZonaLectura> zonas{
        zona("tercera", "", 3),         zona("recorte", "800x150+1400+1550", 3), zona("ultima", "", 99999),
        zona("antes", "", 99998),       zona("todo", "", -1),                    zona("cuarta", "", 4),
    };
    const auto r = texto_zonas(pdf().string(), zonas);
    ASSERT_TRUE(r.has_value()) << r.error();
    const std::vector<TextoZona> esperado{
        {"tercera", "Tres\n\nCuatro", ""}, {"recorte", "Cuatro", ""}, {"ultima", "Tres\n\nCuatro", ""},
        {"antes", "Uno", ""}, {"todo", "Uno\n\nDos\n\nTres\n\nCuatro", ""},
        {"cuarta", "", "el documento tiene 3 paginas y la zona pide la pagina 4"},
    };
    EXPECT_EQ(*r, esperado);
}

}  // namespace
}  // namespace quendra::pruebas
