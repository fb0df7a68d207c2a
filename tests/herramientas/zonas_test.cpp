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
    const std::pair<std::string, std::int64_t> cuentas[] = {
        {"", 1},
        {"/Type /Page /Type/Page", 2},
        {"/Type /Pages /Type\r\n\t /Page>>", 1},
        {"/Type /Page", 1},       // ends right after "/Page": counts, and 1 stays 1
        {"x/Type/Page/Type/Page/Type /Page", 3},
        {"/Type/Page /Type", 1},  // a "/Type" in the last five bytes is not looked at
        // What follows a "/Type" that is not "/Page" is looked at again for a "/Type".
        {"/Type /Type /Page /Type/Page", 2},
        {"/Type //Type /Page /Type /Page", 2},
        {"/Type /Pag/Type /Page /Type /Page", 2},
        {"/Type /Pages/Type /Page /Type /Page", 2},
    };
    for (const auto& [pdf, n] : cuentas) {
        EXPECT_EQ(contar_paginas_pdf(pdf), n) << pdf;
        // Given a piece at a time, cut anywhere, the count is the same.
        for (std::size_t trozo = 1; trozo <= pdf.size(); ++trozo) {
            ContadorPaginasPdf contador;
            for (std::size_t i = 0; i < pdf.size(); i += trozo) contador.leer(std::string_view(pdf).substr(i, trozo));
            EXPECT_EQ(contador.paginas(), n) << pdf << " in pieces of " << trozo;
        }
    }

    struct Caso {
        std::int64_t pagina;
        std::int64_t total;
        RangoPaginas rango;
    };
    const Caso casos[] = {
        {-1, 5, {1, 5}},     {-2, 5, {1, 1}},         {0, 5, {1, 1}},         {3, 5, {3, 3}},
        {40, 5, {5, 5}},     {99901, 5, {5, 5}},      {99999, 5, {5, 5}},     {100000, 5, {5, 5}},
        {INT64_MAX, 5, {5, 5}}, {99998, 5, {3, 3}},   {99997, 5, {2, 2}},     {99902, 5, {1, 1}},
        {99998, 2, {1, 1}},  {99902, 1, {1, 1}},      {-1, 1, {1, 1}},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(paginas_de_zona_texto(c.pagina, c.total), c.rango) << c.pagina << " de " << c.total;
        // OCR zones read one page: -1 is page 1 there.
        EXPECT_EQ(pagina_de_zona(c.pagina, c.total), c.pagina == -1 ? 1 : c.rango.primera) << c.pagina;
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
        const std::regex carpeta(R"(^(\w+) /\S*/quendra-texto-[0-9]+-[0-9]+ )");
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

    // 400 zones pass; with no tool each carries its own error.
    escribir_fichero(pdf(), "%PDF y nada mas");
    const auto r = texto_zonas(pdf().string(), std::vector<ZonaLectura>(400, zona("z", "", 1)));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 400u);
    EXPECT_EQ(r->back().error, "no se encuentra xpdf (pdftotext)");
}

TEST_F(TextoZonas, CadaZonaConSuPrograma) {
    escribir_fichero(pdf(), "%PDF /Type /Page /Type /Page /Type /Page");  // three pages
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
    fijar_programas_sistema(ProgramasSistema{{"/usr/bin/pdftotext"}, {}, {}, {}});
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
        {"cuarenta", "Omega", ""}, {"atras", "Gamma", ""}, {"tabla", "Delta\n\nOmega", ""},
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

}  // namespace
}  // namespace quendra::pruebas
