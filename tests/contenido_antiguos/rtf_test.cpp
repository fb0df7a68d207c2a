// The RTF state machine on small hand-written documents, and a document written by LibreOffice
// against unrtf on the same file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "acciones/contenido_antiguos/antiguos.h"
#include "comun.h"
#include "pares.h"
#include "soporte/entorno.h"
#include "util/nombres.h"

namespace quendra {
namespace {

struct CasoRtf {
    std::string_view rtf;
    std::string_view texto;
};

TEST(Rtf, MaquinaDeEstados) {
    const CasoRtf casos[] = {
        // paragraphs, and the one space after a control word
        {"{\\rtf1 Hola\\par mundo}", "Hola\nmundo"},
        {"{\\rtf1 a\\par  b}", "a\n b"},
        {"a\\par", "a\n"},
        {"a\\line b\\sect c\\page d\\row e", "a\nb\nc\nd\ne"},
        {"a\\tab b\\cell c", "a\tb\tc"},
        {"\\emdash\\endash\\bullet \\lquote\\rquote\\ldblquote\\rdblquote", "---''\"\""},
        // line breaks in the source are not text, a backslash before one is dropped
        {"Ho\r\nla\\\nmundo\\\rfin", "Holamundofin"},
        // unknown words, parameters and their one space
        {"\\b0 x\\fs-24 y\\zzz z", "xyz"},
        {"\\b99999999999999999999 x", "x"},
        // skipped groups: listed destinations (compared case-sensitively) and optional ones
        {"{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}Texto}", "Texto"},
        {"{\\info{\\title T}}{\\stylesheet{\\s0 Normal;}}{\\pict 0a0b}{\\header Cabecera}A", "A"},
        {"{\\*\\generator Writer;}{\\*\\desconocido x}B", "B"},
        {"{\\Fonttbl x}", "x"},
        {"{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt Web}}", "Web"},
        {"{\\fonttbl{\\f0 a}b}c{d}e", "cde"},
        {"}}z{", "z"},
        {"{\\", ""},
        // symbols
        {"\\\\ \\{ \\}", "\\ { }"},
        {"a\\_b\\~c", "a-b c"},
        {"a\\*\\-\\:\\|b\\;c", "abc"},
        {"Hola\\", "Hola"},
        // hexadecimal escapes
        {"caf\\'e9 \\'E9", "caf\xC3\xA9 \xC3\xA9"},
        {"\\'80\\'81", "\xE2\x82\xAC?"},
        {"x\\'+9y", "x\ty"},
        {"a\\'zzb", "ab"},
        {"a\\'e", "a"},
        {"caf\xE9", "caf\xC3\xA9"},
        // Unicode characters and their replacements
        {"\\u233?", "\xC3\xA9"},
        {"\\uc0\\u233?", "\xC3\xA9?"},
        {"\\uc2\\u233ab c", "\xC3\xA9 c"},
        {"\\u233\\'e9x", "\xC3\xA9x"},
        {"\\u233\\'zzx", "\xC3\xA9x"},
        {"\\u233\r\n?", "\xC3\xA9"},
        {"\\u233\\_?", "\xC3\xA9-"},
        {"\\u-1?", "\xEF\xBF\xBF"},
        {"\\u-4064?", "\xEF\x80\xA0"},
        {"\\u55357?x", "x"},
        {"\\u-70000?x", "x"},
        {"\\u1114112?x", "x"},
        {"\\u-9223372036854775808?x", "x"},
        {"\\u-9223372036854775809?x", "?x"},
        {"\\u?x", "?x"},
        {"\\uc-5\\u233?", "\xC3\xA9?"},
        {"\\uc0\\uc\\u233?", "\xC3\xA9"},
        // a skipped group ignores \u and \uc, but still takes the characters owed
        {"{\\info\\uc0}\\u233?", "\xC3\xA9"},
        {"{\\*\\x \\u233?}?", "?"},
        {"\\u233{\\*\\foo ab}c", "\xC3\xA9" "c"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(texto_rtf(c.rtf), c.texto) << c.rtf;
        // Read a piece at a time, cut anywhere (inside a control word, an escape, after a "{"), and
        // a byte at a time: the same text.
        for (std::size_t corte = 0; corte <= c.rtf.size(); ++corte) {
            LectorRtf lector;
            lector.anadir(c.rtf.substr(0, corte));
            lector.anadir(c.rtf.substr(corte));
            EXPECT_EQ(std::move(lector).terminar(), c.texto) << c.rtf << " cut at " << corte;
        }
        LectorRtf lector;
        for (const char b : c.rtf) lector.anadir(std::string_view(&b, 1));
        EXPECT_EQ(std::move(lector).terminar(), c.texto) << c.rtf << " byte by byte";
    }
}

TEST(Rtf, ParaDeReunirTextoEnElLimite) {
    // Text past the limit could only be cut away; the reader stops gathering there.
    const std::string rtf = "{\\rtf1 " + std::string(LIMITE_TEXTO + 1000, 'a') + "\\par fin}";
    const std::string t = texto_rtf(rtf);
    EXPECT_EQ(t.size(), LIMITE_TEXTO);
    EXPECT_EQ(t.find("fin"), std::string::npos);
    // Read in pieces, it asks for none past the limit.
    LectorRtf lector;
    std::size_t leidos = 0;
    while (leidos < rtf.size() && lector.anadir(std::string_view(rtf).substr(leidos, 4096))) leidos += 4096;
    EXPECT_LT(leidos, rtf.size());
    EXPECT_EQ(std::move(lector).terminar(), t);
}

TEST(Rtf, DocumentoDeLibreOfficeComoUnrtf) {
    const std::string ruta = pruebas::fixture("carta.rtf");
    const std::string t = texto_rtf(pruebas::leer_fichero(ruta));
    // Read from the file a block at a time, as the extraction does: the same text.
    EXPECT_EQ(texto_de_fichero(ruta, LectorTexto::rtf, std::filesystem::file_size(ruta)), resultado_de_texto(t));
    for (const char* trozo : {
             "Carta a los socios\n",
             "El a\xC3\xB1o de la canci\xC3\xB3n del ping\xC3\xBCino: \xC2\xBFqu\xC3\xA9 tal? Cuota de 5 \xE2\x82\xAC.\n",
             "Fuera de la p\xC3\xA1gina de c\xC3\xB3" "digos: \xCE\xA9 \xC5\x81\xC3\xB3" "d\xC5\xBA \xE4\xB8\xAD\xE6\x96\x87\n",
             "Socio\tCuota\t\nMar\xC3\xAD" "a\t30\t\n",
             "Visite la Web de la asociaci\xC3\xB3n.\n",
             "Parrafo 20 de la carta con palabras corrientes para comparar lectores.\nUn saludo",
         }) {
        EXPECT_NE(t.find(trozo), std::string::npos) << trozo << "\n---\n" << t;
    }
    // Font table, styles, field instruction and header give nothing.
    for (const char* ausente : {"Times New Roman", "Heading", "HYPERLINK", "ejemplo.org", "Cabecera"}) {
        EXPECT_EQ(t.find(ausente), std::string::npos) << ausente;
    }
    // unrtf writes Latin-1 and a few comment lines of its own.
    const auto par = pruebas::salida_de_par("unrtf", {"--text", ruta});
    ASSERT_TRUE(par) << "unrtf";
    std::string referencia;
    for (std::size_t i = 0; i < par->size();) {
        const std::size_t fin = std::min(par->find('\n', i), par->size());
        if (par->compare(i, 3, "###") != 0) referencia += texto_desde_cp1252(std::string_view(*par).substr(i, fin - i)) + "\n";
        i = fin + 1;
    }
    EXPECT_GE(pruebas::coincidencia_palabras(t, referencia), 0.9) << referencia;
}

}  // namespace
}  // namespace quendra
