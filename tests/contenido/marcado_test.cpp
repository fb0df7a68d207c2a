// Decoding of text files' bytes, the markup scanner and character references, whole and read a
// piece at a time.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "acciones/contenido/flujo_texto.h"
#include "acciones/contenido/lectores.h"
#include "acciones/contenido/marcado.h"

namespace quendra {
namespace {

struct CasoDecodificar {
    std::string bytes;
    std::string texto;
};

TEST(Decodificar, MarcasUtf8YWindows1252) {
    const CasoDecodificar casos[] = {
        {std::string("\xFF\xFE\x41\x00\x42", 5), "A"},                  // odd last byte ignored
        {std::string("\xFE\xFF\x00\x41", 4), "A"},
        {"\xFF\xFE", ""},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},  // a surrogate pair
        {std::string("\xFF\xFE\x00\xD8\x41\x00", 6), "\xEF\xBF\xBD" "A"},  // unpaired high surrogate
        {std::string("\xFE\xFF\xDC\x00", 4), "\xEF\xBF\xBD"},               // lone low surrogate
        {"\xEF\xBB\xBF\xE9", "\xC3\xA9"},                                   // mark dropped, rest is 1252
        {"\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
        {"\x80\x81", "\xE2\x82\xAC?"},
        {"\x8D\x8F\x90\x9D\x9F", "????\xC5\xB8"},
        {"a\xA0\xFF", "a\xC2\xA0\xC3\xBF"},
        {"ni\xC3\xB1o", "ni\xC3\xB1o"},
        {"", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(decodificar_texto(c.bytes), c.texto) << c.bytes;
}

TEST(Entidades, NombresNumerosYLoQueNoLoEs) {
    const std::pair<std::string, std::string> casos[] = {
        {"&lt;&gt;&amp;&quot;&apos;&nbsp;", "<>&\"' "},
        {"&#233;&#xE9;&#XE9;", "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"&#+65;&#x+41;", "AA"},
        {"&#0;", std::string(1, '\0')},
        {"&eacute;&#xD800;&amp &abcdefghij;", "&eacute;&#xD800;&amp &abcdefghij;"},
        {"&LT;&#-65;&#;&;&#x;&#x110000;", "&LT;&#-65;&#;&;&#x;&#x110000;"},
        {"&&lt;", "&<"},
        {"sin nada", "sin nada"},
        {"&#1114111;", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [entrada, salida] : casos) EXPECT_EQ(decodificar_entidades(entrada), salida) << entrada;
}

TEST(Entidades, MuchosAmpersandSinPuntoYComaEnTiempoLineal) {
    // One pass, whatever the number of "&": the ";" is looked for a bounded distance ahead.
    const std::string largo(4'000'000, '&');
    EXPECT_EQ(decodificar_entidades(largo + ";"), largo + ";");
}

TEST(Marcado, ListasDeWord) {
    const auto& w = listas_word();
    EXPECT_EQ(texto_de_marcado("<w:p><w:r><w:t>Hola</w:t></w:r></w:p>", w), "Hola\n");
    EXPECT_EQ(texto_de_marcado("<w:t>a</w:t><w:tab/><w:t>b</w:t>", w), "a\tb");
    EXPECT_EQ(texto_de_marcado("fuera<w:t>dentro</w:t>fuera", w), "dentro");
    // A closing tag before any opening one leaves the depth at 0: "x" is still outside.
    EXPECT_EQ(texto_de_marcado("</w:t>x<w:t>y</w:t>", w), "y");
    EXPECT_EQ(texto_de_marcado("<w:t>a<w:br/>b<w:cr/>c</w:t>", w), "a\nb\nc");
    // A self-closing w:t opens nothing.
    EXPECT_EQ(texto_de_marcado("<w:t/>x", w), "");
    EXPECT_EQ(texto_de_marcado("<w:t xml:space=\"preserve\"> a </w:t>", w), " a ");
}

TEST(Marcado, ComentariosCdataYEtiquetasSinCerrar) {
    const ListasMarcado todo{};
    const std::pair<std::string, std::string> casos[] = {
        {"a<!-- x -->b", "ab"},
        {"a<!-->b", "ab"},  // "<!--" directly followed by ">" is a whole comment
        {"a<!-- sin cierre", "a"},
        {"a< sin mayor", "a"},
        {"<![CDATA[x &amp; <y>]]>z", "x &amp; <y>z"},
        {"<![CDATA[sin cierre &amp;", "sin cierre &amp;"},
        {"<?xml version=\"1.0\"?><!DOCTYPE x>t", "t"},
        {"a &lt; b", "a < b"},
        {"<a title=\"x>y\">z</a>", "y\">z"},
        {"<", ""},
        {"<>x</>", "x"},
    };
    for (const auto& [entrada, salida] : casos) EXPECT_EQ(texto_de_marcado(entrada, todo), salida) << entrada;
}

TEST(Marcado, ListasDeHtmlSoloEnLasFormasDadas) {
    const auto& h = listas_html();
    EXPECT_EQ(texto_de_marcado("<p class=\"a>b\">texto</p>", h), "b\">texto\n");
    EXPECT_EQ(texto_de_marcado("<P>a</P><DIV>b</DIV><H1>c</H1><Table>d</Table>", h), "a\nb\ncd");
    EXPECT_EQ(texto_de_marcado("<tr><td>1</td><TH>2</TH></tr>", h), "1\t2\t\n");
    EXPECT_EQ(texto_de_marcado("a<br>b<BR/>c<Br>d", h), "a\nb\ncd");
    // The name ends at Unicode white space too (a no-break space here).
    EXPECT_EQ(texto_de_marcado("<p\xC2\xA0id=1>x</p\xC2\xA0>", h), "x\n");
}

TEST(Marcado, CerrarEnVariasListasDaAmbosCaracteres) {
    const ListasMarcado l{{}, {"x"}, {"x"}, {"y"}, {"y"}};
    EXPECT_EQ(texto_de_marcado("<y>a</x>", l), "\t\na\n\t");
}

TEST(Marcado, ElTopeCortaSoloLoQueSobra) {
    const auto& w = listas_word();
    const std::string xml = "<w:t>" + std::string(100, 'a') + "</w:t><w:t>" + std::string(100, 'b') + "</w:t>";
    const std::string entero = texto_de_marcado(xml, w);
    for (const std::size_t tope : {0u, 1u, 50u, 99u, 100u, 150u, 199u}) {
        const std::string cortado = texto_de_marcado(xml, w, tope);
        EXPECT_GT(cortado.size(), tope);
        EXPECT_EQ(entero.substr(0, cortado.size()), cortado) << tope;
    }
    // A cut part that looks blank is read on, since its end decides whether it is blank; all that
    // is kept past the cut is the first character that is not (callers keep no more than the tope),
    // also when it comes megabytes later, in a later piece.
    const auto blanco = [](std::size_t espacios, std::string_view fin) {
        return "<w:t>" + std::string(espacios, ' ') + std::string(fin) + "</w:t>";
    };
    EXPECT_EQ(texto_de_marcado_acotado(blanco(50, "x"), w, 10), std::string(11, ' ') + "x");
    EXPECT_EQ(texto_de_marcado_acotado(blanco(50, ""), w, 10), std::string(11, ' '));
    EXPECT_EQ(texto_de_marcado_acotado(blanco(3u << 20, "\xE2\x82\xAC"), w, 10), std::string(11, ' ') + "\xE2\x82\xAC");
    EXPECT_EQ(texto_de_marcado_acotado(blanco(3u << 20, "\xE3\x80\x80"), w, 10), std::string(11, ' '));  // a wide blank
    EXPECT_EQ(texto_de_marcado_acotado(blanco(5, "x"), w, 10), std::string(5, ' ') + "x");
}

// The web page's text when its bytes come `trozo` at a time and are decoded `bloque` at a time.
std::string html_en_trozos(std::string_view bytes, std::size_t trozo, std::size_t bloque, std::size_t tope, int* inicios) {
    std::string salida;
    std::optional<EscanerMarcado> escaner;
    std::optional<FiltroScripts> filtro;
    std::size_t pos = 0;
    const FuenteBytes fuente{[&](char* d, std::size_t n) -> std::expected<std::size_t, std::string> {
                                 const std::size_t k = std::min({n, trozo, bytes.size() - pos});
                                 std::memcpy(d, bytes.data() + pos, k);
                                 pos += k;
                                 return k;
                             },
                             [&](std::uint64_t p) -> std::expected<void, std::string> {
                                 pos = static_cast<std::size_t>(p);
                                 return {};
                             }};
    const ReceptorTexto receptor{[&] {
                                     ++*inicios;
                                     filtro.reset();
                                     salida.clear();
                                     escaner.emplace(listas_html(), salida, tope);
                                     filtro.emplace(*escaner);
                                 },
                                 [&](std::string_view t) { return filtro->anadir(t); }};
    EXPECT_TRUE(decodificar_en_flujo(fuente, receptor, bloque));
    filtro->terminar();
    return salida;
}

TEST(Flujo, PorTrozosComoEntero) {
    // Every cut of the input and of the decoding blocks falls somewhere inside a character, a mark,
    // a reference, a tag or a closer: the text is the one the whole input gives.
    const std::string largo(300, 'x');
    const std::string casos[] = {
        "<p>ni\xC3\xB1o &amp; caf\xC3\xA9 \xF0\x9F\x98\x80</p><br>fin",
        "a<ScRiPt>x</sCrIpT>b<style>y<script>z</style>c<STYLE>sin cierre",
        "a<!-- x --><!-->b<![CDATA[&amp;]]>c&#233;&#x41;&nbsp;&&lt;d",
        "<p " + largo + ">a</p><///p>b</td " + largo + "/>c<br" + largo + "/>",
        "\xEF\xBB\xBF<p>caf\xC3\xA9</p>",
        "<p>caf\xC3\xA9</p><p>" + largo + "</p>\xE9",  // one Windows-1252 byte at the very end
        std::string("\xFF\xFE<\0p\0>\0=\xD8\0\xDE<\0/\0p\0>\0\0\xD8", 20),
        std::string("\xFE\xFF\0<\0a\0>\xD8\x3D\xDE\0\0x", 15),
    };
    for (const auto& c : casos) {
        const std::string entero = texto_html(decodificar_texto(c));
        for (const std::size_t trozo : {1u, 2u, 3u, 5u, 7u}) {
            for (const std::size_t bloque : {4u, 5u, 6u, 7u, 9u, 64u}) {
                int inicios = 0;
                EXPECT_EQ(html_en_trozos(c, trozo, bloque, LIMITE_TEXTO, &inicios), entero) << c << " " << trozo << " " << bloque;
            }
        }
    }
}

TEST(Flujo, UnByteQueNoEsUtf8VuelveAEmpezar) {
    // The receiver had enough after four bytes, but the last byte of the file makes all of it
    // Windows-1252: it starts again and gets that reading.
    int inicios = 0;
    const std::string bytes = "<p>a\xC3\xB1" + std::string(100, 'o') + "</p>\xE9";
    EXPECT_EQ(html_en_trozos(bytes, 7, 16, 3, &inicios).substr(0, 4), "a\xC3\x83\xC2");
    EXPECT_EQ(inicios, 2);
    inicios = 0;
    EXPECT_EQ(html_en_trozos("<p>a\xC3\xB1</p>", 7, 16, 3, &inicios), "a\xC3\xB1\n");
    EXPECT_EQ(inicios, 1);
    std::string acotado;
    decodificar_memoria("ab\xC3\xB1" "cd", receptor_acotado(acotado, 3));
    EXPECT_EQ(acotado, "ab\xC3");
}

}  // namespace
}  // namespace quendra
