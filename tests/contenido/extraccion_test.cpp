// The dispatcher: settings, extension rules, the size and text limits at their boundaries, and
// PDF text through the real pdftotext and through stand-ins that write chosen output.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "acciones/contenido/lectores.h"
#include "comun.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

using pruebas::fixture;

// Builds an enabled configuration; the first field switches extraction on for the team, and a
// `false` there makes `extraer_texto` omit before looking at the file or its name.
ConfigContenido config_con(std::vector<std::string> filtros, std::vector<std::string> planas = {}) {
    return ConfigContenido{true, std::move(filtros), std::move(planas)};
}

const ResultadoExtraccion kFueraDeFiltro = ExtraccionOmitida{"extension fuera de CONTENIDO_FIL"};
const ResultadoExtraccion kNoSoportado = ExtraccionOmitida{"formato no soportado todavia (fases siguientes)"};

// The extension is taken after the last dot past the last `/` or `\`, so "a/b.c/sin" has none. A
// name that is only a leading dot plus letters, or that ends in a dot, gives "". Upper-casing uses
// the full Unicode mapping.
TEST(Extension, MayusculasUnicodeYComponentes) {
    const std::pair<std::string, std::string> casos[] = {
        {"informe.Pdf", "PDF"},       {"a/b.c/sin", ""},       {"a\\b.c\\d.txt", "TXT"},
        {".docx", ""},                {"fin.", ""},            {"x.tar.gz", "GZ"},
        {"calle.stra\xC3\x9F" "e", "STRASSE"},                  // full mapping: one letter becomes two
        {"raro.d\xFF", "D\xEF\xBF\xBD"},                         // invalid bytes as U+FFFD
        {".oculto.odt", "ODT"},
    };
    for (const auto& [nombre, ext] : casos) EXPECT_EQ(extension_mayusculas(nombre), ext) << nombre;
}

// Filters match the upper-cased extension whatever their case ("pdf" admits "PDF"). An empty list
// admits nothing, and "pdfx" does not admit "PDF". PNG stays out even when listed in both cases,
// and a disabled configuration admits nothing.
TEST(Extension, Admision) {
    EXPECT_TRUE(extension_admitida(config_con({"pdf"}), "PDF"));
    EXPECT_FALSE(extension_admitida(config_con({}), "PDF"));
    EXPECT_FALSE(extension_admitida(config_con({"png", "PNG"}), "PNG"));
    EXPECT_FALSE(extension_admitida(config_con({"pdfx"}), "PDF"));
    EXPECT_FALSE(extension_admitida(config_con({""}), ""));
    EXPECT_FALSE(extension_admitida(ConfigContenido{false, {"pdf"}, {}}, "PDF"));
}

class Despacho : public pruebas::ConEntornoAislado {
protected:
    // Writes `contenido` into the isolated environment's temporary directory and returns the path,
    // so each test works on its own files.
    std::string escribir(const std::string& nombre, const std::string& contenido) {
        const auto ruta = entorno.temporal() / nombre;
        pruebas::escribir_fichero(ruta, contenido);
        return ruta.string();
    }
    // A file of `tam` bytes that takes no disk space.
    std::string disperso(const std::string& nombre, off_t tam) {
        const auto ruta = (entorno.temporal() / nombre).string();
        // O_TRUNC empties a file left under the same name, and ftruncate then sets its length to
        // exactly `tam` without writing any data.
        const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, tam), 0);
        ::close(fd);
        return ruta;
    }
};

// Each rule is applied in turn. A disabled configuration answers before the path is opened, which
// is why "/no/existe" omits instead of failing. The extension comes from `nombre`, not from the
// file's path. `planas` matches case-insensitively ("Md" lets "md" through). A read error carries
// the system's message.
TEST_F(Despacho, ReglasEnOrden) {
    const std::string txt = escribir("a.md", "texto");
    struct Caso {
        std::string ruta;
        std::string nombre;
        ConfigContenido config;
        ResultadoExtraccion esperado;
    };
    const Caso casos[] = {
        {"/no/existe", "a.txt", ConfigContenido{false, {"txt"}, {}},
         ExtraccionOmitida{"contenido desactivado para este equipo"}},
        {txt, "sin_extension", config_con({"txt"}), kFueraDeFiltro},
        {txt, "fin.", config_con({"txt"}), kFueraDeFiltro},
        {txt, ".docx", config_con({"docx"}), kFueraDeFiltro},
        {txt, "foto.PNG", config_con({"png"}), kFueraDeFiltro},
        {txt, "a.md", config_con({"md"}), kNoSoportado},
        {txt, "a.md", config_con({"md"}, {"Md"}), TextoExtraido{"texto"}},
        // A listed extension keeps its own reader, whatever `planas` says.
        {txt, "a.doc", config_con({"doc"}, {"doc"}),
         ErrorExtraccion{"no es un documento Word valido: no es un fichero compuesto"}},
        {txt, "a.PPS", config_con({"pps"}, {"pps"}),
         ErrorExtraccion{"no es un PowerPoint valido: no es un fichero compuesto"}},
        {txt, "a.xlsb", config_con({"xlsb"}), ErrorExtraccion{"no es un Excel valido: no se puede detectar el formato del libro"}},
        {txt, "a.rtf", config_con({"rtf"}), TextoExtraido{"texto"}},
        {"/no/existe", "a.txt", config_con({"txt"}), ErrorExtraccion{"No such file or directory"}},
        {txt, "a.Txt", config_con({"TXT"}), TextoExtraido{"texto"}},
    };
    // When a case fails, the error message is printed so a reader's complaint can be seen next to
    // the expectation.
    for (const auto& c : casos) {
        const auto r = extraer_texto(c.ruta, c.nombre, c.config);
        EXPECT_EQ(r, c.esperado) << c.nombre << ": " << (std::holds_alternative<ErrorExtraccion>(r) ? std::get<ErrorExtraccion>(r).mensaje : "");
    }
}

TEST_F(Despacho, FormatosAntiguosPorSuExtension) {
    // The older-format samples live in a sibling test tree reached from QUENDRA_DIR_PRUEBAS.
    const auto antiguo = [](const char* nombre) {
        return (std::filesystem::path(QUENDRA_DIR_PRUEBAS) / ".." / "contenido_antiguos" / "fixtures" / nombre).string();
    };
    for (const char* nombre : {"informe.doc", "plantilla.dot", "charla.ppt", "charla.pps", "charla.pot", "carta.rtf",
                               "libro.xls", "libro.xlsb"}) {
        // Drops the leading dot from the path's extension: "informe.doc" gives ".doc" and then
        // "doc". The same value serves as both the name's extension and the filter.
        const std::string ext = std::filesystem::path(nombre).extension().string().substr(1);
        // The document name is "Copia." plus the extension, so only the extension can choose the
        // reader.
        const auto r = extraer_texto(antiguo(nombre), std::string("Copia.") + ext, config_con({ext}));
        const auto* texto = std::get_if<TextoExtraido>(&r);
        ASSERT_NE(texto, nullptr) << nombre;
        EXPECT_GT(texto->texto.size(), 20u) << nombre;
    }
}

// A file that is both listed in `planas` and has an HTML extension is still parsed as HTML. The
// result is "a\n", not the raw "<p>a</p>".
TEST_F(Despacho, HtmlGanaAPlanas) {
    const std::string ruta = escribir("p.htm", "<p>a</p>");
    EXPECT_EQ(extraer_texto(ruta, "pagina.HTM", config_con({"htm"}, {"htm"})), ResultadoExtraccion(TextoExtraido{"a\n"}));
}

// 419430400 bytes (400 MiB) is the largest admitted size. At exactly that size the size check
// passes and the unsupported-format rule answers, while one byte more fails. Sparse files keep
// this off the disk.
TEST_F(Despacho, LimiteDeDocumentoExacto) {
    EXPECT_EQ(extraer_texto(disperso("justo", 419430400), "justo.md", config_con({"md"})), kNoSoportado);
    EXPECT_EQ(extraer_texto(disperso("mas", 419430401), "mas.md", config_con({"md"})),
              ResultadoExtraccion(ErrorExtraccion{"el documento es demasiado grande"}));
}

// LIMITE_TEXTO is 8388608 bytes. Longer text is cut, and a cut that would split a UTF-8 character
// drops the whole character, so the 2-byte "ñ" straddling the limit leaves LIMITE_TEXTO - 1 bytes.
// Text of only whitespace is SinTexto, and any other text keeps its surrounding spaces.
TEST_F(Despacho, LimiteDeTextoEnUnLimiteDeCaracter) {
    const auto texto = [](const ResultadoExtraccion& r) { return std::get<TextoExtraido>(r).texto; };
    const std::string largo = escribir("a.txt", std::string(9'000'000, 'a'));
    EXPECT_EQ(texto(extraer_texto(largo, "a.txt", config_con({"txt"}))), std::string(LIMITE_TEXTO, 'a'));
    // Byte 8388608 (counting from 0, the first byte past the limit) is the second byte of "ñ".
    const std::string partido = escribir("b.txt", std::string(LIMITE_TEXTO - 1, 'a') + "\xC3\xB1" + "zz");
    EXPECT_EQ(texto(extraer_texto(partido, "b.txt", config_con({"txt"}))), std::string(LIMITE_TEXTO - 1, 'a'));
    const std::string exacto = escribir("c.txt", std::string(LIMITE_TEXTO, 'a'));
    EXPECT_EQ(texto(extraer_texto(exacto, "c.txt", config_con({"txt"}))).size(), LIMITE_TEXTO);
    const std::string blancos = escribir("d.txt", " \t\n \r\n");
    EXPECT_EQ(extraer_texto(blancos, "d.txt", config_con({"txt"})), ResultadoExtraccion(SinTexto{}));
    const std::string bordes = escribir("e.txt", "  a  \n");
    EXPECT_EQ(extraer_texto(bordes, "e.txt", config_con({"txt"})), ResultadoExtraccion(TextoExtraido{"  a  \n"}));
}

// Each extension reaches its own reader, and the check is only on how the text begins.
TEST_F(Despacho, CadaFormatoLlegaASuLector) {
    const ConfigContenido config = config_con({"docx", "pptx", "xlsx", "odt", "epub", "fb2", "html", "csv"});
    const std::pair<const char*, const char*> casos[] = {
        {"informe.docx", "Informe anual\n"}, {"presentacion.pptx", "Uno\n"},   {"libro.xlsx", "Nombre\t"},
        {"carta.odt", "Carta\n"},            {"libro.epub", "Capitulo diez\n"}, {"libro.fb2", "\nLibroUno"},
        {"pagina.html", "T\xC3\xADtulo"},    {"datos.csv", "a,b,c\n"},
    };
    for (const auto& [nombre, inicio] : casos) {
        const auto r = extraer_texto(fixture(nombre), nombre, config);
        ASSERT_TRUE(std::holds_alternative<TextoExtraido>(r)) << nombre << ": " << ::testing::PrintToString(r);
        EXPECT_TRUE(std::get<TextoExtraido>(r).texto.starts_with(inicio)) << nombre;
    }
    // CSV bytes named ".docx" go to the Office reader and fail on the ZIP container, because the
    // name decides the reader and not the content.
    EXPECT_EQ(extraer_texto(fixture("datos.csv"), "x.docx", config_con({"docx"})),
              ResultadoExtraccion(ErrorExtraccion{"no es un fichero Office valido: Not a zip archive"}));
}

// --- PDF ------------------------------------------------------------------------------------------

TEST(Pdf, DosPaginasConElPdftotextDelSistema) {
    // Runs the installed pdftotext. Each page is one element and keeps the two line breaks
    // pdftotext leaves at its end.
    const auto r = extraer_texto(fixture("dos_paginas.pdf"), "dos.pdf", config_con({"pdf"}));
    EXPECT_EQ(r, ResultadoExtraccion(PaginasExtraidas{{"Primera pagina del informe\n\n", "Segunda pagina con texto\n\n"}}));
}

class PdfSustituto : public pruebas::ConEntornoAislado {
protected:
    void SetUp() override { pdf = escribir("doc.pdf", "%PDF-1.4\n"); }
    std::string escribir(const std::string& nombre, const std::string& contenido) {
        const auto ruta = entorno.temporal() / nombre;
        pruebas::escribir_fichero(ruta, contenido);
        return ruta.string();
    }
    // A pdftotext that writes `salida` (printf format) and checks its arguments.
    std::string programa(const std::string& nombre, const std::string& cuerpo) {
        const auto ruta = entorno.temporal() / "bin" / nombre;
        // The script exits with 9 unless its first, second and fourth arguments are "-enc",
        // "UTF-8" and "-". Its third argument is not checked.
        pruebas::escribir_programa(ruta, "[ \"$1 $2 $4\" = \"-enc UTF-8 -\" ] || exit 9\n" + cuerpo);
        return ruta.string();
    }
    ResultadoExtraccion leer(const std::string& cuerpo) {
        return texto_pdf(pdf, pruebas::solo_programas(std::nullopt, programa("pdftotext", cuerpo)));
    }
    std::string pdf;
};

// Output is split at form feeds. A final feed adds no page, but an empty page between two feeds is
// kept. A trailing piece of only whitespace is dropped, output with no feed is one page, and
// output that is blank throughout is SinTexto.
TEST_F(PdfSustituto, PaginasPorSaltoDePagina) {
    const std::pair<std::string, ResultadoExtraccion> casos[] = {
        {"printf 'uno\\fdos\\f'", PaginasExtraidas{{"uno", "dos"}}},
        {"printf 'uno\\f\\fdos\\f'", PaginasExtraidas{{"uno", "", "dos"}}},
        {"printf 'uno\\f  \\n'", PaginasExtraidas{{"uno"}}},
        {"printf 'sin salto'", PaginasExtraidas{{"sin salto"}}},
        {"printf '\\f'", SinTexto{}},
        {"printf ' \\f\\n\\f'", SinTexto{}},
    };
    for (const auto& [cuerpo, esperado] : casos) EXPECT_EQ(leer(cuerpo), esperado) << cuerpo;
}

// Page one is "x" plus 3145728 bytes, so the joining "\n" sits at offset 3145729. The pages sum to
// 9437185 bytes, over the limit, so they are joined. Page three then starts at 6291459 and has
// 2097149 bytes of room. That count is odd, so the last "ñ" is dropped, leaving 8388607 bytes.
TEST_F(PdfSustituto, LimiteDeTextoEntrePaginasYTexto) {
    // "x" and three pages of 3 MiB of "ñ": joined by line breaks and cut at a character boundary,
    // which falls one byte short of the limit.
    const auto r = leer("printf x; for i in 1 2 3; do yes '\xc3\xb1' | tr -d '\\n' | head -c 3145728; printf '\\f'; done");
    ASSERT_TRUE(std::holds_alternative<TextoExtraido>(r)) << ::testing::PrintToString(r);
    const std::string& t = std::get<TextoExtraido>(r).texto;
    EXPECT_EQ(t.size(), LIMITE_TEXTO - 1);
    EXPECT_EQ(t.substr(3145729, 1), "\n");
    // Three pages of 2 MiB stay pages.
    const auto p = leer("for i in 1 2 3; do head -c 2097152 /dev/zero | tr '\\0' a; printf '\\f'; done");
    ASSERT_TRUE(std::holds_alternative<PaginasExtraidas>(p)) << ::testing::PrintToString(p);
    EXPECT_EQ(std::get<PaginasExtraidas>(p).paginas, std::vector<std::string>(3, std::string(2097152, 'a')));
}

// Builds `paginas` pages, each of `bytes` letters, with a form feed between them. The last page
// gets `extra` more letters and a form feed after it.
TEST_F(PdfSustituto, LasPaginasSeMidenSinSusSaltosDePagina) {
    // `paginas` pages of `bytes` letters each, and `extra` more on the last one: the pages' sum
    // decides, not the output with its form feeds (2000 pages of 4194 bytes are 8388000 bytes of
    // text and 8390000 of output).
    const auto paginas = [&](int paginas, int bytes, int extra) {
        return leer("p=$(head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' a); i=1; while [ $i -lt " +
                    std::to_string(paginas) + " ]; do printf '%s\\f' \"$p\"; i=$((i+1)); done; printf '%s' \"$p\"; head -c " +
                    std::to_string(extra) + " /dev/zero | tr '\\0' a; printf '\\f'");
    };
    const auto r = paginas(2000, 4194, 0);
    ASSERT_TRUE(std::holds_alternative<PaginasExtraidas>(r)) << ::testing::PrintToString(r);
    EXPECT_EQ(std::get<PaginasExtraidas>(r).paginas, std::vector<std::string>(2000, std::string(4194, 'a')));
    // Exactly the limit stays pages; one byte more is the joined text, cut.
    const auto justo = paginas(2048, 4096, 0);
    ASSERT_TRUE(std::holds_alternative<PaginasExtraidas>(justo)) << ::testing::PrintToString(justo);
    EXPECT_EQ(std::get<PaginasExtraidas>(justo).paginas.size(), 2048u);
    const auto mas = paginas(2048, 4096, 1);
    ASSERT_TRUE(std::holds_alternative<TextoExtraido>(mas)) << ::testing::PrintToString(mas);
    const std::string& t = std::get<TextoExtraido>(mas).texto;
    EXPECT_EQ(t.size(), LIMITE_TEXTO);
    EXPECT_EQ(t.substr(4090, 12), "aaaaaa\naaaaa");
}

TEST_F(PdfSustituto, SalidaEnormeSeLeeSinGuardarla) {
    // 200 MiB of output: kept only up to the limit, so the text is the cut one.
    const auto r = leer("head -c 209715200 /dev/zero | tr '\\0' b");
    EXPECT_EQ(r, ResultadoExtraccion(TextoExtraido{std::string(LIMITE_TEXTO, 'b')}));
}

TEST_F(PdfSustituto, ProgramasYFallos) {
    const std::string xpdf = programa("xpdf", "printf xpdf");
    const std::string poppler = programa("poppler", "printf poppler");
    // When both programs are given, the first one is run.
    EXPECT_EQ(texto_pdf(pdf, pruebas::solo_programas(xpdf, poppler)), ResultadoExtraccion(PaginasExtraidas{{"xpdf"}}));
    EXPECT_EQ(texto_pdf(pdf, pruebas::solo_programas(std::nullopt, poppler)),
              ResultadoExtraccion(PaginasExtraidas{{"poppler"}}));
    // With no program at all, the result is SinHerramienta naming pdftotext rather than an error.
    EXPECT_EQ(texto_pdf(pdf, pruebas::solo_programas(std::nullopt, std::nullopt)),
              ResultadoExtraccion(SinHerramienta{"pdftotext"}));
    // A failing run reports its stderr with surrounding whitespace trimmed. A run with nothing on
    // stderr reports the program's path, and a path that cannot be executed reports the system's
    // error.
    EXPECT_EQ(leer("echo '  fallo grave  ' >&2; exit 3"), ResultadoExtraccion(ErrorExtraccion{"fallo grave"}));
    const std::string mudo = programa("mudo", "exit 1");
    EXPECT_EQ(texto_pdf(pdf, pruebas::solo_programas(mudo, std::nullopt)),
              ResultadoExtraccion(ErrorExtraccion{mudo + " termino con error"}));
    const std::string falta = (entorno.temporal() / "no-esta").string();
    EXPECT_EQ(texto_pdf(pdf, pruebas::solo_programas(falta, std::nullopt)),
              ResultadoExtraccion(ErrorExtraccion{"no se pudo ejecutar " + falta + ": No such file or directory"}));
}

// The signature is checked before any program runs. Fewer than five bytes, a fifth byte other than
// '-', or a missing file all give "PDF no valido". Exactly "%PDF-" is enough.
TEST_F(PdfSustituto, FirmaPdf) {
    const auto programas = pruebas::solo_programas(std::nullopt, programa("pdftotext", "printf texto"));
    const ResultadoExtraccion no_valido = ErrorExtraccion{"PDF no valido"};
    EXPECT_EQ(texto_pdf(escribir("corto.pdf", "%PDF"), programas), no_valido);
    EXPECT_EQ(texto_pdf(escribir("quinto.pdf", "%PDF1.4"), programas), no_valido);
    EXPECT_EQ(texto_pdf((entorno.temporal() / "falta.pdf").string(), programas), no_valido);
    EXPECT_EQ(texto_pdf(escribir("bien.pdf", "%PDF-"), programas), ResultadoExtraccion(PaginasExtraidas{{"texto"}}));
}

}  // namespace
}  // namespace quendra
