// The format readers on small documents made by scripts/generar-fixtures-contenido, and on hostile
// archives that inflate to gigabytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "acciones/contenido/cadenas_compartidas.h"
#include "acciones/contenido/lectores.h"
#include "acciones/contenido_antiguos/antiguos.h"
#include "comun.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

using pruebas::fixture;

TEST(Office, WordCabecerasPiesYCampos) {
    const auto t = texto_docx(fixture("informe.docx"));
    ASSERT_TRUE(t) << t.error();
    // Document, then headers by number (1, 2, 10; no relationship part, no ".xml.bak"), footers,
    // footnotes. A field's code is not text; its result is.
    EXPECT_EQ(*t,
              "Informe anual\nColumna\tvalor & otro\nLinea uno\nlinea dos\nPagina 7\n2024-01-02\nni\xC3\xB1o\n"
              "Cabecera uno\nCabecera dos\nCabecera diez\nPie uno\nNota al pie\n");
    const auto pie = texto_docx(fixture("solo_pie.docx"));
    ASSERT_TRUE(pie);
    EXPECT_EQ(*pie, "Solo el pie\n");
}

TEST(Office, DiapositivasEnOrdenNumerico) {
    const auto d = texto_pptx(fixture("presentacion.pptx"));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, (std::vector<std::string>{"Uno\ny otro parrafo\n", "Dos\nsegunda linea\n", "", "Diez\n"}));
    EXPECT_EQ(unir_diapositivas(*d),
              ResultadoExtraccion(TextoExtraido{"Uno\ny otro parrafo\n\nDos\nsegunda linea\n\n\nDiez\n"}));
    EXPECT_EQ(unir_diapositivas({" ", "\n"}), ResultadoExtraccion(SinTexto{}));
}

TEST(Office, LibroConCadenasCompartidasEnLineaYBooleanos) {
    // "<sig>" is no item, and its segment runs to the next "</si>": "Tercera" is swallowed, so
    // index 2 is out of range. Empty and blank cells are dropped without keeping their column.
    const auto t = texto_xlsx(fixture("libro.xlsx"));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, "Nombre\tRica y variafon\n42\tTRUE\tFALSE\n7\ten linea\t#DIV/0!\nab\n3.5\n");
    const auto sin = texto_xlsx(fixture("sin_compartidas.xlsx"));
    ASSERT_TRUE(sin);
    EXPECT_EQ(*sin, "3.5\n");
}

TEST(Office, CadenasCompartidasVaciasYTablaLlena) {
    // An empty item closed in its own tag keeps its index: the items after it are not shifted.
    const std::string hoja = "<row><c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c></row>";
    bool dada = false;
    const auto una_hoja = [&]() -> std::optional<std::string_view> {
        if (dada) return std::nullopt;
        dada = true;
        return hoja;
    };
    EXPECT_EQ(texto_libro("<sst><si/><si><t>uno</t></si><si><t>dos</t></si></sst>", una_hoja), "uno\tdos\n");

    // A table reaches its bound: the item that gets there is cut at a character, the later ones
    // are not kept (a cell naming one gives nothing), the earlier ones are whole.
    CadenasCompartidas c;
    c.anadir("primera");
    const std::string ene = "\xC3\xB1";
    std::string largo;
    while (largo.size() < LIMITE_CADENAS_COMPARTIDAS) largo += ene;
    c.anadir(largo);
    c.anadir("tarde");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], "primera");
    EXPECT_LT(c[1].size(), largo.size());
    EXPECT_EQ(c[1].size() % 2, 0u);  // whole characters only
    EXPECT_GE(c.texto.size() + 4 * c.size() + 1, LIMITE_CADENAS_COMPARTIDAS);
    EXPECT_LE(c.texto.size() + 4 * c.size(), LIMITE_CADENAS_COMPARTIDAS);
}

TEST(Office, OpenDocument) {
    const std::pair<const char*, const char*> casos[] = {
        {"carta.odt", "Carta\nEstimado\tse\xC3\xB1or:\nsaludos <cordiales>\n"},
        {"cuentas.ods", "a\n\tb\n\t\n1\n\t\n"},
        {"charla.odp", "Primera\nSegunda\n"},
    };
    for (const auto& [nombre, texto] : casos) {
        const auto t = texto_odf(fixture(nombre));
        ASSERT_TRUE(t) << nombre << ": " << t.error();
        EXPECT_EQ(*t, texto) << nombre;
    }
    EXPECT_EQ(texto_odf(fixture("sin_contenido.odt")), TextoOFallo(std::unexpected("el fichero no tiene content.xml")));
}

// A part that is there and cannot be read fails the reading with its name, whatever the other parts
// hold: nothing of the document is given as its text. A part that is not there at all is skipped
// (solo_pie.docx, sin_compartidas.xlsx), and the dispatcher passes the failure on as an error.
class PartesDanadas : public pruebas::ConEntornoAislado {};

TEST_F(PartesDanadas, UnaParteIlegibleFallaConSuNombre) {
    const auto xlsb = std::filesystem::path(QUENDRA_DIR_PRUEBAS) / ".." / "contenido_antiguos" / "fixtures" / "libro.xlsb";
    const auto texto = [](TextoOFallo t) { return t ? "texto: " + *t : t.error(); };
    const struct {
        std::filesystem::path fichero;
        std::string parte;
        std::function<std::string(const std::string&)> leer;
    } casos[] = {
        {fixture("informe.docx"), "word/document.xml", [&](const std::string& r) { return texto(texto_docx(r)); }},
        {fixture("informe.docx"), "word/header2.xml", [&](const std::string& r) { return texto(texto_docx(r)); }},
        {fixture("informe.docx"), "word/footnotes.xml", [&](const std::string& r) { return texto(texto_docx(r)); }},
        {fixture("presentacion.pptx"), "ppt/slides/slide2.xml",
         [](const std::string& r) {
             const auto d = texto_pptx(r);
             return d ? "texto: " + std::to_string(d->size()) + " diapositivas" : d.error();
         }},
        {fixture("libro.xlsx"), "xl/sharedStrings.xml", [&](const std::string& r) { return texto(texto_xlsx(r)); }},
        {fixture("libro.xlsx"), "xl/worksheets/sheet2.xml", [&](const std::string& r) { return texto(texto_xlsx(r)); }},
        {fixture("libro.epub"), "OEBPS/Text/ch3.XHTML", [&](const std::string& r) { return texto(texto_epub(r)); }},
        {fixture("carta.odt"), "content.xml", [&](const std::string& r) { return texto(texto_odf(r)); }},
        {xlsb, "xl/sharedStrings.bin", [&](const std::string& r) { return texto(texto_hoja_calculo(r)); }},
        {xlsb, "xl/worksheets/sheet2.bin", [&](const std::string& r) { return texto(texto_hoja_calculo(r)); }},
    };
    ConfigContenido config;
    config.contenido = true;
    config.filtros = {"docx", "pptx", "xlsx", "epub", "odt", "xlsb"};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.fichero.filename().string() + " " + c.parte);
        const auto danado = entorno.temporal() / c.fichero.filename();
        std::filesystem::create_directories(danado.parent_path());
        pruebas::copiar_con_parte_danada(c.fichero, c.parte, danado);
        const std::string fallo = "el documento esta danado: " + c.parte;
        EXPECT_EQ(c.leer(danado.string()), c.fichero.extension() == ".xlsb" && c.parte.ends_with("sharedStrings.bin")
                                               ? "no es un Excel valido: " + fallo
                                               : fallo);
        EXPECT_TRUE(std::holds_alternative<ErrorExtraccion>(extraer_texto(danado.string(), c.fichero.filename().string(), config)));
        // The same archive, sound, reads.
        EXPECT_TRUE(c.leer(c.fichero.string()).starts_with("texto: "));
    }
}

TEST(Office, FicherosQueNoSonArchivos) {
    EXPECT_EQ(texto_docx(fixture("datos.csv")), TextoOFallo(std::unexpected("no es un fichero Office valido: Not a zip archive")));
    EXPECT_EQ(texto_epub(fixture("datos.csv")), TextoOFallo(std::unexpected("no es un EPUB valido: Not a zip archive")));
    EXPECT_EQ(texto_xlsx(fixture("no-existe.xlsx")), TextoOFallo(std::unexpected("No such file or directory")));
}

TEST(Office, ClaveNumericaOrdenaPorNumeroYLuegoPorNombre) {
    EXPECT_LT(clave_numerica("slide2.xml"), clave_numerica("slide10.xml"));
    EXPECT_LT(clave_numerica("header.xml"), clave_numerica("header1.xml"));
    EXPECT_EQ(clave_numerica("a1b2c3.xml").numero, 123u);
    EXPECT_EQ(clave_numerica("s99999999999999999999999.xml").numero, 0u);  // too large for 64 bits
    EXPECT_LT(clave_numerica("b1.xml"), clave_numerica("a2.xml"));
}

TEST(Office, BombaDeMarcasSeParaEnElPresupuesto) {
    // Forty names for one part of 64 MiB (2.5 GiB behind 100 KB): the names share their bytes, so
    // only the first is read, up to the part limit (a small one here, so that a build with
    // sanitizers gets there quickly too); the second name, whose bytes the first one used, is no
    // part a sound archive has, and the document is damaged.
    const std::uint64_t limite = 48u << 20;
    EXPECT_EQ(texto_docx(fixture("bomba_marcas.docx"), limite),
              TextoOFallo(std::unexpected("el documento esta danado: word/header1.xml")));
    EXPECT_EQ(bytes_descomprimidos_ultima_lectura(), limite);
}

TEST(Office, BombaDeTextoSeParaTrasLaPrimeraParte) {
    // The first part alone passes the text limit; nothing after it would survive the cut, and the
    // part itself is inflated only as far as the limit is reached.
    const auto t = texto_docx(fixture("bomba_texto.docx"));
    ASSERT_TRUE(t) << t.error();
    EXPECT_GT(t->size(), LIMITE_TEXTO);
    EXPECT_GT(bytes_descomprimidos_ultima_lectura(), LIMITE_TEXTO);
    EXPECT_LT(bytes_descomprimidos_ultima_lectura(), std::uint64_t{24} << 20);
    EXPECT_EQ(resultado_de_texto(*t), ResultadoExtraccion(TextoExtraido{std::string(LIMITE_TEXTO, 'a')}));
}

TEST(Texto, PaginaWebSinScriptNiEstilo) {
    const std::string esperado = "T\xC3\xADtuloCabecera\nCaf\xC3\xA9 & t&eacute; \xC3\xA9\xC3\xA9 fin\nc1\tc2\t\n\nPie\nfinal";
    EXPECT_EQ(texto_html(decodificar_texto(pruebas::leer_fichero(fixture("pagina.html")))), esperado);
    EXPECT_EQ(texto_html(decodificar_texto(pruebas::leer_fichero(fixture("pagina1252.htm")))),
              "Titulo" + esperado.substr(7));
}

TEST(Texto, ScriptYEstiloEnCualquierCaso) {
    const std::pair<std::string, std::string> casos[] = {
        {"a<ScRiPt>x</sCrIpT>b", "ab"},
        {"a<style>x", "a"},
        {"a<style><script>x</style>b", "ab"},   // a script opener inside a style block goes with it
        {"a<script><style>x</script>b", "ab"},  // a style opened inside a script ends with the script
        {"a<scripts>x</script>b", "ab"},        // longer names that begin with it match too
        {"<p>1</p><script>x</script><p>2</p><script>y</script><p>3</p>", "1\n2\n3\n"},
    };
    for (const auto& [pagina, texto] : casos) EXPECT_EQ(texto_html(pagina), texto) << pagina;
}

TEST(Texto, MuchosScriptsSinEstiloEnUnaPasada) {
    std::string pagina;
    for (int i = 0; i < 200000; ++i) pagina += "<script>x</script>a";
    EXPECT_EQ(texto_html(pagina), std::string(200000, 'a'));
}

TEST(Texto, EpubEnOrdenDeBytes) {
    const auto t = texto_epub(fixture("libro.epub"));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, "Capitulo diez\n\nCapitulo dos\n\nCapitulo tres\n\n\n");
}

TEST(Texto, FictionBook) {
    EXPECT_EQ(texto_fb2(pruebas::leer_fichero(fixture("libro.fb2"))),
              ResultadoExtraccion(TextoExtraido{"\nLibroUno\n\nPrimero\n\nSegundo\nverso\n\nQUJD"}));
}

TEST(Texto, CodificacionesDeTextoPlano) {
    const std::string frase = "a\xC3\xB1o \xE2\x82\xAC caf\xC3\xA9\r\nsegunda,linea\n";
    for (const char* nombre : {"utf8.txt", "utf8_bom.txt", "utf16le.txt", "utf16be.txt", "cp1252.txt"}) {
        EXPECT_EQ(texto_plano(pruebas::leer_fichero(fixture(nombre))), ResultadoExtraccion(TextoExtraido{frase})) << nombre;
    }
    EXPECT_EQ(texto_plano(pruebas::leer_fichero(fixture("datos.csv"))), ResultadoExtraccion(TextoExtraido{"a,b,c\n1,2,3\n"}));
    EXPECT_EQ(texto_plano(pruebas::leer_fichero(fixture("blancos.txt"))), ResultadoExtraccion(SinTexto{}));
}

TEST(Texto, DocumentosRealesDePandoc) {
    // Whole documents as a word processor writes them: their words come through, in order.
    const auto docx = texto_docx(fixture("real.docx"));
    const auto odt = texto_odf(fixture("real.odt"));
    const auto epub = texto_epub(fixture("real.epub"));
    ASSERT_TRUE(docx && odt && epub);
    const std::string html = texto_html(decodificar_texto(pruebas::leer_fichero(fixture("real.html"))));
    for (const std::string* t : {&*docx, &*odt, &*epub, &html}) {
        const auto memoria = t->find("Memoria del proyecto");
        const auto revision = t->find("revis\xC3\xB3 el presupuesto del a\xC3\xB1o");
        const auto viajes = t->find("Viajes");
        const auto segunda = t->find("Segunda conclusi\xC3\xB3n");
        EXPECT_NE(memoria, std::string::npos) << *t;
        EXPECT_LT(memoria, revision) << *t;
        EXPECT_LT(revision, viajes) << *t;
        EXPECT_LT(viajes, segunda) << *t;
        EXPECT_NE(segunda, std::string::npos) << *t;
    }
}

}  // namespace
}  // namespace quendra
