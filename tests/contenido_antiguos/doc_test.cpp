// The Word 97-2003 reader: real documents written by LibreOffice, read against antiword and catdoc,
// and hand-made documents that each show one rule of the piece table or one failure.
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/contenido_antiguos/antiguos.h"
#include "comun.h"
#include "compuesto.h"
#include "pares.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

using pruebas::poner_u16;
using pruebas::poner_u32;

// A piece: 8-bit pieces hold Windows-1252 bytes, 16-bit ones UTF-8 text stored as UTF-16LE.
struct Pieza {
    std::string texto;
    bool ocho_bits = false;
};

// A hand-made document: the pieces' text after a 1024-byte header in "WordDocument", the Clx
// after 8 bytes of other data in the table stream.
struct Word {
    std::vector<Pieza> piezas{};
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> ccp_texto{};  // the pieces' characters when not given
    std::vector<std::uint32_t> ccp_resto{};    // footnotes, headers, comments, endnotes
    std::uint32_t ccp_macros = 0;
    std::string prc{};                          // Clx entries before the piece table
    std::optional<std::string> clx{};           // the whole Clx instead of the one built
    std::string nombre_tabla = "0Table";
    std::function<void(std::string& wd, std::string& tabla)> tocar{};
};

std::string word_a_mano(const Word& w) {
    std::string wd(1024, '\0');
    poner_u16(wd, 0, 0xA5EC);
    poner_u16(wd, 10, w.flags);
    std::vector<std::uint32_t> cps = {0};
    std::string pcds;
    for (const auto& p : w.piezas) {
        const auto desde = static_cast<std::uint32_t>(wd.size());
        std::string pcd(8, '\0');
        if (p.ocho_bits) {
            wd += p.texto;
            cps.push_back(cps.back() + static_cast<std::uint32_t>(p.texto.size()));
            poner_u32(pcd, 2, (desde << 1) | 0x40000000);
        } else {
            const std::string u = pruebas::utf16le(p.texto);
            wd += u;
            cps.push_back(cps.back() + static_cast<std::uint32_t>(u.size() / 2));
            poner_u32(pcd, 2, desde);
        }
        pcds += pcd;
    }
    poner_u32(wd, 0x4C, w.ccp_texto.value_or(cps.back()));
    const std::uint32_t posiciones_resto[] = {0x50, 0x54, 0x5C, 0x60};
    for (std::size_t i = 0; i < w.ccp_resto.size(); ++i) poner_u32(wd, posiciones_resto[i], w.ccp_resto[i]);
    poner_u32(wd, 0x58, w.ccp_macros);
    std::string plc(4 * cps.size(), '\0');
    for (std::size_t i = 0; i < cps.size(); ++i) poner_u32(plc, 4 * i, cps[i]);
    plc += pcds;
    std::string pcdt = "\x02" + std::string(4, '\0') + plc;
    poner_u32(pcdt, 1, static_cast<std::uint32_t>(plc.size()));
    const std::string clx = w.clx.value_or(w.prc + pcdt);
    std::string tabla = std::string(8, 'x') + clx;
    poner_u32(wd, 0x1A2, 8);
    poner_u32(wd, 0x1A6, static_cast<std::uint32_t>(clx.size()));
    if (w.tocar) w.tocar(wd, tabla);
    return pruebas::escribir_compuesto({{"WordDocument", wd}, {w.nombre_tabla, tabla}}).bytes;
}

class Doc : public pruebas::ConEntornoAislado {
protected:
    TextoOFallo leer(const std::string& bytes) {
        const auto ruta = entorno.temporal() / "documento.doc";
        pruebas::escribir_fichero(ruta, bytes);
        return texto_doc(ruta.string());
    }
};

TEST(DocPiezas, CamposYCaracteresDeControl) {
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"Visite la \x13 HYPERLINK \"https://ejemplo.org\" \x14Web\x15 hoy", "Visite la Web hoy"},
        // A field inside another's instructions: both instructions go, the outer result stays.
        {"a\x13 IF \x13 PAGE \x14" "3\x15 = 3 \x14si\x15" "b", "asib"},
        // A field inside another's result keeps its own result only.
        {"\x13 REF x \x14uno \x13 PAGE \x14" "7\x15 dos\x15", "uno 7 dos"},
        {"x\x13 PAGE \x15y", "xy"},
        {"\x14\x15libre", "libre"},
        {"antes\x13 sin fin", "antes"},
        {"uno\rdos\x0Btres\x0C" "cuatro", "uno\ndos\ntres\ncuatro"},
        {"c1\x07" "c2\x07\x07", "c1\tc2\t\t"},
        {"tab\tsalto\n", "tab\tsalto\n"},
        {"\x01\x02\x08\x1F\x1E-ok", "-ok"},
        {"niño €\x13 x \x14ñ\x15", "niño €ñ"},
    };
    for (const auto& [bruto, esperado] : casos) EXPECT_EQ(texto_piezas_doc(bruto), esperado) << bruto;
}

TEST_F(Doc, DocumentosHechosAMano) {
    const auto cortar_tabla = [](std::string& wd, std::string&) { poner_u32(wd, 0x1A6, 1000); };
    const auto clx_vacio = [](std::string& wd, std::string&) { poner_u32(wd, 0x1A6, 0); };
    const auto pieza_fuera = [](std::string& wd, std::string& tabla) {
        // The second descriptor of a three-piece table (4 CPs) points far past the stream.
        poner_u32(tabla, 8 + 5 + 16 + 8 + 2, 0x00100000);
        (void)wd;
    };
    const std::vector<std::tuple<std::string, Word, TextoOFallo>> casos = {
        {"piezas de 8 y de 16 bits", Word{.piezas = {{"Ni\xF1o \x80 ", true}, {"canción 😀\r", false}}},
         "Niño € canción 😀\n"},
        {"las piezas pasan del total de caracteres", Word{.piezas = {{"Hola ", true}, {"mundo cruel", false}}, .ccp_texto = 8},
         "Hola mun"},
        // Notes, headers, comments and endnotes count; macros do not.
        {"lo que cuenta en el total",
         Word{.piezas = {{"Texto", true}, {"N", false}, {"H", false}, {"C", true}, {"E", false}, {"Macro", true}},
              .ccp_texto = 5, .ccp_resto = {1, 1, 1, 1}, .ccp_macros = 5},
         "TextoNHCE"},
        {"una pieza fuera del flujo se salta", Word{.piezas = {{"uno ", true}, {"dos ", false}, {"tres", true}}, .tocar = pieza_fuera},
         "uno tres"},
        {"un campo entre piezas", Word{.piezas = {{"Ver \x13 HYPERLINK \"x\" ", true}, {"\x14Web\x15.", false}}}, "Ver Web."},
        {"instrucciones de campo no ASCII", Word{.piezas = {{"Ver \x13 HYPERLINK \"ni\xC3\xB1o 😀\" \x14Web \xC3\xB1\x15.\x07", false}}},
         "Ver Web \xC3\xB1.\t"},
        {"Prc antes de la tabla de piezas", Word{.piezas = {{"con prc", true}}, .prc = std::string("\x01\x03\x00" "abc\x01\x00\x00", 9)},
         "con prc"},
        {"tabla 1Table", Word{.piezas = {{"uno", true}}, .flags = 0x0200, .nombre_tabla = "1Table"}, "uno"},
        {"sin la tabla que dicen las marcas", Word{.piezas = {{"uno", true}}, .flags = 0x0200},
         std::unexpected("falta la tabla del documento Word")},
        {"cifrado", Word{.piezas = {{"secreto", true}}, .flags = 0x0100}, std::unexpected("documento Word cifrado")},
        {"Clx sin tabla de piezas", Word{.clx = std::string("\x01\x02\x00" "ab", 5)}, std::unexpected("tabla de piezas no valida")},
        {"Clx con otro byte", Word{.clx = std::string("\x03\x00\x00\x00\x00", 5)}, std::unexpected("tabla de piezas no valida")},
        {"Clx vacio", Word{.piezas = {{"a", true}}, .tocar = clx_vacio}, std::unexpected("tabla de piezas no valida")},
        {"tabla de piezas de 3 bytes", Word{.clx = std::string("\x02\x03\x00\x00\x00" "abc", 8)},
         std::unexpected("tabla de piezas no valida")},
        {"tabla de piezas cortada", Word{.clx = std::string("\x02\x40\x00\x00\x00" "abcd", 9)},
         std::unexpected("documento Word incompleto")},
        {"cabecera de tabla de piezas cortada", Word{.clx = std::string("\x02\x04\x00", 3)},
         std::unexpected("documento Word incompleto")},
        {"Prc cortado", Word{.clx = std::string("\x01\x05", 2)}, std::unexpected("documento Word incompleto")},
        {"Clx mas alla de la tabla", Word{.piezas = {{"a", true}}, .tocar = cortar_tabla},
         std::unexpected("documento Word incompleto")},
        {"WordDocument sin la cabecera entera", Word{.tocar = [](std::string& wd, std::string&) { wd.resize(425); }},
         std::unexpected("documento Word incompleto")},
        {"WordDocument de 11 bytes", Word{.tocar = [](std::string& wd, std::string&) { wd.resize(11); }},
         std::unexpected("documento Word incompleto")},
        {"WordDocument de 1 byte", Word{.tocar = [](std::string& wd, std::string&) { wd.resize(1); }},
         std::unexpected("no es un documento Word 97-2003")},
        {"otra firma", Word{.tocar = [](std::string& wd, std::string&) { poner_u16(wd, 0, 0xA5DC); }},
         std::unexpected("no es un documento Word 97-2003")},
    };
    for (const auto& [nombre, w, esperado] : casos) EXPECT_EQ(leer(word_a_mano(w)), esperado) << nombre;

    EXPECT_EQ(leer(pruebas::escribir_compuesto({{"Word", "x"}}).bytes), std::unexpected("no es un documento Word 97-2003"));
    EXPECT_EQ(leer("texto"), std::unexpected("no es un documento Word valido: no es un fichero compuesto"));
}

// Pieces that all name the same bytes read no more than the stream holds, however many there are.
TEST_F(Doc, PiezasRepetidasNoMultiplicanElTexto) {
    const std::string palabra = "repetido ";
    std::vector<Pieza> piezas(5000, Pieza{palabra, true});
    Word w{.piezas = piezas};
    w.tocar = [&](std::string& wd, std::string& tabla) {
        const std::uint32_t fc = (1024u << 1) | 0x40000000;
        const std::size_t pcds = 8 + 5 + 4 * (piezas.size() + 1);
        for (std::size_t k = 0; k < piezas.size(); ++k) poner_u32(tabla, pcds + 8 * k + 2, fc);
        wd.resize(1024 + palabra.size());
    };
    const auto t = leer(word_a_mano(w));
    ASSERT_TRUE(t) << t.error();
    const std::size_t flujo = 1024 + palabra.size();
    EXPECT_LE(t->size(), flujo);
    EXPECT_EQ(t->size(), flujo / palabra.size() * palabra.size());
    EXPECT_TRUE(t->starts_with(palabra + palabra));
}

// A 16-bit piece longer than what is decoded at once, with a surrogate pair across a boundary of
// what is read at a time (the units before it in ASCII, which go four at a time).
TEST_F(Doc, UnaPiezaLargaNoParteLosPares) {
    for (const std::size_t antes : {(1u << 15) - 1, (1u << 15) - 2, (1u << 16) - 1, (1u << 19) - 1}) {
        const std::string largo = std::string(antes, 'a') + "😀" + std::string(100, 'b');
        const auto t = leer(word_a_mano(Word{.piezas = {{largo, false}}}));
        ASSERT_TRUE(t) << t.error();
        EXPECT_TRUE(*t == largo) << antes << ": leidos " << t->size() << " bytes; U+FFFD en " << t->find("\uFFFD");
    }
}

// A document longer than an extraction keeps is not decoded to its end.
TEST_F(Doc, DejaDeJuntarPasadoElLimiteDeTexto) {
    std::string largo;
    while (largo.size() < 2 * LIMITE_TEXTO) largo += "palabra ";
    const auto t = leer(word_a_mano(Word{.piezas = {{largo, true}, {"final", false}}}));
    ASSERT_TRUE(t) << t.error();
    EXPECT_GE(t->size(), LIMITE_TEXTO);
    EXPECT_LT(t->size(), largo.size());
    EXPECT_TRUE(largo.starts_with(*t));
}

TEST(DocReales, TextoDelCuerpoNotasCabecerasYTablas) {
    for (const std::string nombre : {"informe.doc", "plantilla.dot"}) {
        SCOPED_TRACE(nombre);
        const auto t = texto_doc(pruebas::fixture(nombre));
        ASSERT_TRUE(t) << t.error();
        // Cell and row marks both give a tab; the row's end is no paragraph.
        for (const std::string trozo :
             {"Informe trimestral\nAño señalado: la canción del pingüino, ¿qué tal? ¡Olé! Precio 5 €.\nTabla de datos\n",
              "Ciudad\tHabitantes\t\tSevilla\t684234\t\tVisite la Web del proyecto.\n",
              "Parrafo 40 del cuerpo con palabras corrientes para comparar lectores.\nLinea final\n",
              "Nota al pie sobre el origen.\n", "Cabecera del informe\n"}) {
            EXPECT_NE(t->find(trozo), std::string::npos) << trozo << "\n--- en ---\n" << *t;
        }
        // The footer's page number is a field: its result (the number) stays.
        const auto pie = t->find("Pie de pagina ");
        ASSERT_NE(pie, std::string::npos);
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>((*t)[pie + 14])));
        // Field instructions never reach the text.
        EXPECT_EQ(t->find("HYPERLINK"), std::string::npos);
        EXPECT_EQ(t->find("PAGE"), std::string::npos);
    }
}

TEST(DocReales, CoincideConAntiwordYCatdoc) {
    const auto t = texto_doc(pruebas::fixture("informe.doc"));
    ASSERT_TRUE(t) << t.error();
    const std::vector<std::pair<std::string, std::vector<std::string>>> pares = {
        {"antiword", {"-m", "UTF-8.txt", pruebas::fixture("informe.doc")}},
        {"catdoc", {"-d", "utf-8", pruebas::fixture("informe.doc")}},
    };
    for (const auto& [programa, argumentos] : pares) {
        const auto suyo = pruebas::salida_de_par(programa, argumentos);
        ASSERT_TRUE(suyo) << programa << " no esta instalado o fallo";
        EXPECT_GE(pruebas::coincidencia_palabras(*t, *suyo), 0.9) << programa << ":\n" << *suyo << "\n--- nuestro ---\n" << *t;
    }
}

}  // namespace
}  // namespace quendra
