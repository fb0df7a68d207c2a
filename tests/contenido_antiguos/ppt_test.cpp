// The presentation reader: the record walk on hand-made record streams, texto_ppt on presentations
// written by LibreOffice, and against catppt on one laid out the way catppt reads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "acciones/contenido/extraccion.h"
#include "acciones/contenido_antiguos/antiguos.h"
#include "acciones/contenido_antiguos/cfb.h"
#include "comun.h"
#include "compuesto.h"
#include "pares.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

constexpr std::uint16_t TEXTO_16 = 0x0FA0;
constexpr std::uint16_t TEXTO_8 = 0x0FA8;
constexpr std::uint16_t CADENA = 0x0FBA;  // a text-bearing record type that is not read
constexpr std::uint16_t DIAPOSITIVA = 0x03EE;

std::string le(std::uint64_t v, int bytes) {
    std::string r;
    for (int i = 0; i < bytes; ++i) r += static_cast<char>((v >> (8 * i)) & 0xFF);
    return r;
}

std::string registro(std::uint16_t version, std::uint16_t tipo, std::string_view cuerpo,
                     std::uint64_t longitud_declarada = UINT64_MAX) {
    const std::uint64_t n = longitud_declarada == UINT64_MAX ? cuerpo.size() : longitud_declarada;
    return le(version, 2) + le(tipo, 2) + le(n, 4) + std::string(cuerpo);
}
std::string atomo(std::uint16_t tipo, std::string_view cuerpo) { return registro(0, tipo, cuerpo); }
std::string contenedor(std::string_view hijos) { return registro(0x0F, DIAPOSITIVA, hijos); }

// Writes `bytes` to a file of this process's own, in the temporary folder.
std::string en_fichero(const std::string& nombre, const std::string& bytes) {
    const auto ruta = std::filesystem::path(::testing::TempDir()) / ("ppt-" + std::to_string(::getpid()) + "-" + nombre);
    pruebas::escribir_fichero(ruta, bytes);
    return ruta.string();
}

std::string recorrer(std::string_view flujo, int profundidad = 0) {
    std::string salida;
    recorrer_registros_ppt(flujo, 0, flujo.size(), salida, profundidad);
    return salida;
}

std::string anidado(int niveles, std::string cuerpo) {
    for (int i = 0; i < niveles; ++i) cuerpo = contenedor(cuerpo);
    return cuerpo;
}

TEST(Ppt, AtomosDeTexto) {
    const struct {
        const char* nombre;
        std::string flujo;
        std::string texto;
    } casos[] = {
        {"8 bits, Windows-1252", atomo(TEXTO_8, "Caf\xE9 \x80 \x81"), "Caf\xC3\xA9 \xE2\x82\xAC ?\n"},
        {"16 bits", atomo(TEXTO_16, pruebas::utf16le("Se\xC3\xB1" "al")), "Se\xC3\xB1" "al\n"},
        {"16 bits, last odd byte ignored", atomo(TEXTO_16, pruebas::utf16le("ab") + "c"), "ab\n"},
        {"surrogate pair", atomo(TEXTO_16, pruebas::utf16le("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80\n"},
        {"unpaired surrogates",
         atomo(TEXTO_16, le('a', 2) + le(0xD83D, 2) + le('b', 2) + le(0xDE00, 2) + le(0xD83D, 2)),
         "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\n"},
        {"CR and VT as line breaks", atomo(TEXTO_8, "a\rb\vc") + atomo(TEXTO_16, pruebas::utf16le("d\re\vf")), "a\nb\nc\nd\ne\nf\n"},
        {"other types skipped", atomo(CADENA, pruebas::utf16le("no")) + atomo(TEXTO_8, "si"), "si\n"},
        {"empty atom", atomo(TEXTO_8, ""), "\n"},
        {"in stream order, through containers",
         atomo(TEXTO_8, "uno") + contenedor(atomo(TEXTO_16, pruebas::utf16le("dos")) + contenedor(atomo(TEXTO_8, "tres"))) +
             atomo(TEXTO_8, "cuatro"),
         "uno\ndos\ntres\ncuatro\n"},
        // A container is walked, never read as text too, whatever its type.
        {"container of a text type", registro(0x0F, TEXTO_8, atomo(TEXTO_8, "x")), "x\n"},
        {"short header at the end", atomo(TEXTO_8, "a") + std::string(7, '\0'), "a\n"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(recorrer(c.flujo), c.texto) << c.nombre;
    }
}

TEST(Ppt, ProfundidadLimitada) {
    const std::string hoja = atomo(TEXTO_8, "hondo");
    EXPECT_EQ(recorrer(anidado(PROFUNDIDAD_PPT, hoja)), "hondo\n");
    EXPECT_EQ(recorrer(anidado(PROFUNDIDAD_PPT + 1, hoja)), "");
    EXPECT_EQ(recorrer(hoja, PROFUNDIDAD_PPT), "hondo\n");
    EXPECT_EQ(recorrer(hoja, PROFUNDIDAD_PPT + 1), "");
    // Far deeper than the limit: the walk does not follow, and the text around still comes through.
    EXPECT_EQ(recorrer(atomo(TEXTO_8, "a") + anidado(5000, hoja) + atomo(TEXTO_8, "b")), "a\nb\n");
}

TEST(Ppt, RegistroQueDesbordaSuContenedor) {
    // The overrunning record ends its level: its later siblings are not read, the outer level goes on.
    const std::string dentro = atomo(TEXTO_8, "antes") + registro(0, TEXTO_8, "xyz", 1000) + atomo(TEXTO_8, "perdido");
    EXPECT_EQ(recorrer(contenedor(dentro) + atomo(TEXTO_8, "fuera")), "antes\nfuera\n");
    // At the top level, a length past the stream (the largest one included) stops the walk.
    EXPECT_EQ(recorrer(atomo(TEXTO_8, "a") + registro(0, TEXTO_8, "b", 0xFFFFFFFF) + atomo(TEXTO_8, "c")), "a\n");
    // Bounds past the stream are held to it.
    std::string salida;
    const std::string flujo = atomo(TEXTO_8, "a");
    recorrer_registros_ppt(flujo, 0, UINT64_MAX, salida, 0);
    EXPECT_EQ(salida, "a\n");
    recorrer_registros_ppt(flujo, UINT64_MAX - 4, UINT64_MAX, salida, 0);
    EXPECT_EQ(salida, "a\n");
}

TEST(Ppt, ParaDeReunirTextoEnElLimite) {
    const std::string largo = atomo(TEXTO_8, std::string(LIMITE_TEXTO + 100, 'a'));
    const std::string t = recorrer(largo + atomo(TEXTO_8, "fin"));
    EXPECT_EQ(t.size(), LIMITE_TEXTO + 1);
    EXPECT_EQ(t.find("fin"), std::string::npos);
}

TEST(Ppt, PresentacionesDeLibreOffice) {
    // Slides, a table and the speaker notes, in the stream's order, in each of the three kinds.
    const std::string diapositivas =
        "Informe trimestral de la compa\xC3\xB1\xC3\xAD" "a\n"
        "Crecimiento del \xC3\xA1rea de ventas\n"
        "Reducci\xC3\xB3n de costes en log\xC3\xADstica: 5 \xE2\x82\xAC menos\n"
        "Tabla de resultados\nRegi\xC3\xB3n\nImporte\nNorte\n1250\nSur\n980\n"
        "Conclusi\xC3\xB3n y pr\xC3\xB3ximos pasos\n"
        "Nota del orador: saludar al p\xC3\xBA" "blico\n"
        "Recordar la reuni\xC3\xB3n del jueves\n";
    for (const char* nombre : {"charla.ppt", "charla.pps", "charla.pot"}) {
        const auto t = texto_ppt(pruebas::fixture(nombre));
        ASSERT_TRUE(t) << nombre << ": " << t.error();
        EXPECT_NE(t->find(diapositivas), std::string::npos) << nombre << ":\n" << *t;
    }
}

TEST(Ppt, ComoCatppt) {
    // catppt reads the text that the slide list carries, where PowerPoint itself writes it
    // (LibreOffice keeps it in the slides' drawings, where catppt finds nothing), so the peer reads
    // a presentation laid out that way.
    const auto cabecera = [](std::uint32_t tipo) { return atomo(0x0F9F, le(tipo, 4)); };
    const std::string lista = registro(0x0F, 0x0FF0,
                                       atomo(0x03F3, std::string(20, '\0')) + cabecera(0) +
                                           atomo(TEXTO_16, pruebas::utf16le("A\xC3\xB1o de la canci\xC3\xB3n del ping\xC3\xBCino")) +
                                           cabecera(1) + atomo(TEXTO_8, "Segunda l\xEDnea\rcon dos renglones") +
                                           atomo(0x03F3, std::string(20, '\0')) + cabecera(0) +
                                           atomo(TEXTO_16, pruebas::utf16le("Resumen \xCE\xA9 final")));
    const std::string documento = registro(0x0F, 0x03E8, registro(1, 0x03E9, std::string(40, '\0')) + lista) +
                                  atomo(0x0FF5, std::string(20, '\0'));
    const std::string ruta = en_fichero(
        "hecho.ppt", pruebas::escribir_compuesto({{"PowerPoint Document", documento}, {"Current User", std::string(20, '\0')}})
                         .bytes);
    const auto nuestro = texto_ppt(ruta);
    ASSERT_TRUE(nuestro) << nuestro.error();
    EXPECT_EQ(*nuestro,
              "A\xC3\xB1o de la canci\xC3\xB3n del ping\xC3\xBCino\nSegunda l\xC3\xADnea\ncon dos renglones\n"
              "Resumen \xCE\xA9 final\n");
    const auto par = pruebas::salida_de_par("catppt", {"-d", "utf-8", ruta});
    std::filesystem::remove(ruta);
    ASSERT_TRUE(par) << "catppt";
    EXPECT_GE(pruebas::coincidencia_palabras(*nuestro, *par), 0.9) << *par;
}

TEST(Ppt, FallosAlAbrir) {
    const std::string no_compuesto = pruebas::fixture("carta.rtf");
    const std::string ausente = pruebas::fixture("no-existe.ppt");
    const std::string sin_flujo = en_fichero(
        "otro.ppt", pruebas::escribir_compuesto({{"WordDocument", std::string(600, 'x')}}).bytes);
    const auto texto_cfb = [](const std::string& ruta) { return abrir_cfb(ruta).error(); };
    EXPECT_EQ(texto_ppt(no_compuesto), TextoOFallo(std::unexpected("no es un PowerPoint valido: " + texto_cfb(no_compuesto))));
    EXPECT_EQ(texto_ppt(ausente), TextoOFallo(std::unexpected("no es un PowerPoint valido: " + texto_cfb(ausente))));
    EXPECT_EQ(texto_ppt(sin_flujo), TextoOFallo(std::unexpected("no es un PowerPoint 97-2003")));
    std::filesystem::remove(sin_flujo);
}

}  // namespace
}  // namespace quendra
