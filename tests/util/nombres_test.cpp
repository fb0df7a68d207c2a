/*
 * Checks the functions that turn arbitrary text into file, archive, path, export, key and machine
 * names. Each filter takes a string_view and returns a string, so the filter cases share one
 * table. The other tests cover cutting by character count, the byte-to-text converters and the
 * machine-name lookup, whose variables are set through the fixture's entorno.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soporte/entorno.h"
#include "util/nombres.h"

namespace quendra {
namespace {

using Filtro = std::string (*)(std::string_view);

// One row holds the filter under test, its input and the exact output expected, with nombre
// labelling a failure.
struct CasoFiltro {
    const char* nombre;
    Filtro filtro;
    std::string entrada;
    std::string esperado;
};

// One table for every filter: the documented examples, plus what must never pass into a file name.
TEST(Filtros, TablaDeCasos) {
    // nombre_fichero_seguro returns "documento" when blanks and dots leave nothing, and drops a
    // trailing blank, then trailing dots, so "acta. " loses both while "acta ." keeps its blank.
    // Path filters keep "/" but turn ".." into "__" and drop a leading "/", so "a/../../etc/x"
    // cannot climb. limpiar_clave and limpiar_nombre_equipo keep only ASCII, solo_digitos skips
    // full-width digits, and bytes that are not UTF-8 become U+FFFD.
    const std::vector<CasoFiltro> casos = {
        {"seguro vacio", nombre_fichero_seguro, "", "documento"},
        {"seguro puntos", nombre_fichero_seguro, "...", "documento"},
        {"seguro punto entre blancos", nombre_fichero_seguro, " . ", "documento"},
        {"seguro dos puntos", nombre_fichero_seguro, "..", "documento"},
        {"seguro blancos y reservado", nombre_fichero_seguro, "  a:b  ", "a_b"},
        {"seguro punto y blanco", nombre_fichero_seguro, "acta. ", "acta"},
        {"seguro blanco ante punto", nombre_fichero_seguro, "acta .", "acta "},
        {"seguro tabulador", nombre_fichero_seguro, "tab\tx", "tab_x"},
        {"seguro espacio unicode", nombre_fichero_seguro, "\u3000informe\u00a0", "informe"},
        {"seguro todos los reservados", nombre_fichero_seguro, "a\"*/:<>?\\|b", "a_________b"},
        {"seguro no ascii", nombre_fichero_seguro, "año ñ€.pdf", "año ñ€.pdf"},
        {"seguro nul", nombre_fichero_seguro, std::string("a\0b", 3), "a_b"},
        {"caracteres tab", limpiar_caracteres_nombre, "a\tb", "a_b"},
        {"caracteres del", limpiar_caracteres_nombre, "a\x7f" "b", "a\x7f" "b"},
        {"caracteres punto", limpiar_caracteres_nombre, ".", "_"},
        {"caracteres multibyte", limpiar_caracteres_nombre, "€?", "€_"},
        {"documento reservados", limpiar_nombre_documento, "a/b\\c", "a_b_c"},
        {"documento nul", limpiar_nombre_documento, std::string("a\0b", 3), "a_b"},
        {"documento tab", limpiar_nombre_documento, "a\tb", "a_b"},
        {"documento punto punto", limpiar_nombre_documento, "..", "__"},
        {"documento con puntos", limpiar_nombre_documento, "..a..", "..a.."},
        {"zip reservados", limpiar_nombre_zip, "x:y?.zip", "x_y_.zip"},
        {"zip punto punto", limpiar_nombre_zip, "..", "__"},
        {"ruta conserva barra", limpiar_nombre_ruta, "a/b:c", "a/b_c"},
        {"ruta barra invertida", limpiar_nombre_ruta, "a\\b", "a_b"},
        {"ruta tab", limpiar_nombre_ruta, "a\tb/c", "a_b/c"},
        {"ruta sin subir", limpiar_nombre_ruta, "a/../../etc/x", "a/__/__/etc/x"},
        {"ruta sin absoluta", limpiar_nombre_ruta, "/etc/passwd", "etc/passwd"},
        {"ruta punto", limpiar_nombre_ruta, "./a", "_/a"},
        {"exportacion barras", limpiar_nombre_exportacion, "a/b\\c?", "a/b\\c_"},
        {"exportacion c1", limpiar_nombre_exportacion, "a\u0085b", "a_b"},
        {"exportacion del", limpiar_nombre_exportacion, "a\x7f" "b", "a_b"},
        {"exportacion intacta", limpiar_nombre_exportacion, "informe ñ.csv", "informe ñ.csv"},
        {"exportacion sin subir", limpiar_nombre_exportacion, "../x.csv", "__/x.csv"},
        {"clave", limpiar_clave, "abc#12.x_y-z?=1", "abc#12.x_y-z1"},
        {"clave no ascii", limpiar_clave, "clé١", "cl"},
        {"equipo", limpiar_nombre_equipo, "PC Ñandú-01", "PCand-01"},
        {"equipo vacio", limpiar_nombre_equipo, "", ""},
        {"digitos", solo_digitos, "slide12.xml", "12"},
        {"digitos ninguno", solo_digitos, "abc", ""},
        {"digitos anchos no", solo_digitos, "１2", "2"},
        {"utf8 roto", limpiar_nombre_documento, "a\xff" "b", "a\uFFFDb"},
    };
    for (const auto& c : casos) {
        // Every row fails from this one line, so the case name is what tells them apart.
        EXPECT_EQ(c.filtro(c.entrada), c.esperado) << c.nombre;
    }
}

TEST(Filtros, RecortarCuentaCaracteres) {
    // Counts characters, not bytes: 2 of "ñandú" gives "ña", three bytes, and a count at or past
    // the length returns the whole text.
    EXPECT_EQ(recortar_caracteres("ñandú", 2), "ña");
    EXPECT_EQ(recortar_caracteres("ñandú", 0), "");
    EXPECT_EQ(recortar_caracteres("ñandú", 5), "ñandú");
    EXPECT_EQ(recortar_caracteres("ñandú", 50), "ñandú");
    EXPECT_EQ(recortar_caracteres("a€b", 2), "a€");
}

TEST(Conversores, Cp1252YCifras) {
    const std::vector<std::uint8_t> cp = {0x80, 0x81, 0xE9, 0x9F, 0x8D, 0x41, 0x00};
    // The expected string is built with its length, 11 bytes, so the trailing zero byte is
    // compared too instead of ending the literal.
    EXPECT_EQ(texto_desde_cp1252(cp), std::string("€?éŸ?A\0", 11));
    const std::vector<std::uint8_t> valores = {0, 3, 9, 200, 8};
    // Each value becomes one digit, and one past 9, here 200, gives 9: 0,3,9,200,8 reads "03998".
    EXPECT_EQ(cifras_de_valores(valores), "03998");
    EXPECT_EQ(cifras_de_valores({}), "");
}

class NombreEquipo : public pruebas::ConEntornoAislado {};

TEST_F(NombreEquipo, VariablesYRespaldo) {
    // A COMPUTERNAME that is set but empty still wins over HOSTNAME, so the result is empty rather
    // than "otro".
    entorno.poner("COMPUTERNAME", "");
    entorno.poner("HOSTNAME", "otro");
    EXPECT_EQ(nombre_equipo(), "");

    // With COMPUTERNAME removed, HOSTNAME is used after limpiar_nombre_equipo drops its blank.
    entorno.poner("COMPUTERNAME", std::nullopt);
    entorno.poner("HOSTNAME", "mi equipo");
    EXPECT_EQ(nombre_equipo(), "miequipo");

    entorno.poner("COMPUTERNAME", "Oficina-7");
    EXPECT_EQ(nombre_equipo(), "Oficina-7");

    // Neither exported (the usual case on Linux): the system's own name, never empty.
    entorno.poner("COMPUTERNAME", std::nullopt);
    entorno.poner("HOSTNAME", std::nullopt);
    const std::string nombre = nombre_equipo();
    EXPECT_FALSE(nombre.empty());
    // The system's name is cleaned the same way, so cleaning it again changes nothing.
    EXPECT_EQ(nombre, limpiar_nombre_equipo(nombre));
}

}  // namespace
}  // namespace quendra
