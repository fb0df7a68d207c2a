// The binary workbook reader of the ZIP family on workbooks written record by record by
// scripts/generar-fixtures-antiguos (which checks the sound one against LibreOffice's reading),
// and on damaged ones.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/contenido_antiguos/antiguos.h"
#include "acciones/contenido_antiguos/hoja_calculo.h"
#include "comun.h"

namespace quendra {
namespace {

using pruebas::fixture;

Celda texto(const char* s) { return Celda(std::string(s)); }
Celda error(const char* s) { return Celda(ErrorCelda{s}); }

TEST(Xlsb, CeldasDeCadaTipoEnElOrdenDelLibro) {
    const auto libro = abrir_xlsb(fixture("libro.xlsb"));
    ASSERT_TRUE(libro) << libro.error();
    // The workbook's order, not the order of the sheets' part names.
    EXPECT_EQ(libro->hojas, (std::vector<std::string>{"Primera", "Segunda"}));
    const auto primera = libro->leer_hoja(0);
    ASSERT_TRUE(primera) << primera.error();
    // Reals; the four number forms of the compact record (integer, integer / 100, the high bits of
    // a double, the same / 100) and a negative one; booleans and errors, plain and as a formula's
    // last result; shared, inline and rich strings, accents included. A blank record and a cell of
    // white space leave nothing.
    const std::vector<std::vector<Celda>> esperadas{
        {1.0, 2.5, 3.0},
        {std::int64_t{42}, 12.34, 0.5, 1.5, std::int64_t{-7}},
        {true, false, error("#N/A"), error("#DIV/0!")},
        {texto("A"), 10.0, true, error("#DIV/0!")},
        {texto("Nombre"), texto("en linea"), texto("A\xC3\xB1o se\xC3\xB1" "al \xC3\xBAnico"), texto("rica")},
        {texto("fin")},
    };
    EXPECT_EQ(primera->filas, esperadas);
    // A declared size of the whole sheet grid (a million rows by sixteen thousand columns) holds two
    // rows; a record longer than 127 bytes has a size of two bytes.
    const auto segunda = libro->leer_hoja(1);
    ASSERT_TRUE(segunda) << segunda.error();
    ASSERT_EQ(segunda->filas.size(), 2u);
    EXPECT_EQ(segunda->filas[0], (std::vector<Celda>{texto("segunda hoja"), std::int64_t{7}}));
    const std::string larga = "una celda larga que pasa de ciento veintiocho bytes de registro";
    EXPECT_EQ(segunda->filas[1], std::vector<Celda>{larga + " " + larga});

    EXPECT_FALSE(libro->leer_hoja(2));
    const auto texto_libro = texto_hoja_calculo(fixture("libro.xlsb"));
    ASSERT_TRUE(texto_libro) << texto_libro.error();
    EXPECT_EQ(*texto_libro,
              "1\t2.5\t3\n42\t12.34\t0.5\t1.5\t-7\ntrue\tfalse\t#N/A\t#DIV/0!\nA\t10\ttrue\t#DIV/0!\n"
              "Nombre\ten linea\tA\xC3\xB1o se\xC3\xB1" "al \xC3\xBAnico\trica\nfin\nsegunda hoja\t7\n" +
                  larga + " " + larga + "\n");
}

TEST(Xlsb, LibrosDanados) {
    struct Caso {
        const char* fichero;
        const char* texto;  // of the workbook, when it opens
        const char* fallo;  // of the opening, when it does not
    };
    const Caso casos[] = {
        // A record whose size runs past the part ends the sheet and keeps the cells before it; a
        // shared-string index past the table (which claims four thousand million items and holds
        // two) gives no cell.
        {"registro_cortado.xlsb", "antes\t1\n", nullptr},
        // Without the workbook's relationships no sheet part is found: every sheet is skipped.
        {"sin_relaciones.xlsb", "", nullptr},
        // A sheet whose part is missing is skipped; the next one is read.
        {"hoja_ausente.xlsb", "queda\n", nullptr},
        {"sin_libro.xlsb", nullptr, "el fichero no tiene xl/workbook.bin"},
        {"texto.xlsb", nullptr, "Not a zip archive"},
        {"no-existe.xlsb", nullptr, "No such file or directory"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.fichero);
        const auto libro = abrir_xlsb(fixture(caso.fichero));
        const auto t = texto_hoja_calculo(fixture(caso.fichero));
        if (caso.fallo != nullptr) {
            ASSERT_FALSE(libro);
            EXPECT_EQ(libro.error(), caso.fallo);
            ASSERT_FALSE(t);
            EXPECT_EQ(t.error(), std::string("no es un Excel valido: ") + caso.fallo);
        } else {
            ASSERT_TRUE(libro) << libro.error();
            ASSERT_TRUE(t) << t.error();
            EXPECT_EQ(*t, caso.texto);
        }
    }
    const auto sin_relaciones = abrir_xlsb(fixture("sin_relaciones.xlsb"));
    ASSERT_TRUE(sin_relaciones);
    EXPECT_EQ(sin_relaciones->hojas, std::vector<std::string>{"Hoja"});
    EXPECT_FALSE(sin_relaciones->leer_hoja(0));
}

// Records written here: a type and a size in groups of seven bits, then the body.
std::string numero7(std::uint32_t n) {
    std::string r;
    do {
        const auto byte = static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
        r += byte;
        n >>= 7;
    } while (n != 0);
    return r;
}
std::string reg(std::uint32_t tipo, const std::string& cuerpo) {
    return numero7(tipo) + numero7(static_cast<std::uint32_t>(cuerpo.size())) + cuerpo;
}
std::string u32(std::uint32_t n) {
    std::string r;
    for (int i = 0; i < 4; ++i) r += static_cast<char>((n >> (8 * i)) & 0xFF);
    return r;
}
std::string cadena(std::string_view ascii) {
    std::string r = u32(static_cast<std::uint32_t>(ascii.size()));
    for (const char c : ascii) r += std::string{c, '\0'};
    return r;
}
std::string fila(std::uint32_t n) { return reg(0, u32(n) + std::string(13, '\0')); }
std::string celda(std::uint32_t tipo, std::uint32_t columna, const std::string& valor) {
    return reg(tipo, u32(columna) + u32(0) + valor);
}

TEST(Xlsb, RegistrosDanadosDentroDeUnaHoja) {
    const std::string rk5 = celda(2, 0, u32((5 << 2) | 2));
    const std::string sin_formato(1, '\0');
    const std::string cadenas = reg(159, u32(3) + u32(3)) + reg(19, sin_formato + cadena("a")) +
                                reg(19, sin_formato + u32(50) + "xy") + reg(19, sin_formato + cadena("c"));
    struct Caso {
        const char* que;
        std::string hoja;
        std::vector<std::vector<Celda>> filas;
    };
    const Caso casos[] = {
        {"cells before any row header belong to the first row", rk5 + fila(2) + celda(6, 0, cadena("b")),
         {{std::int64_t{5}}, {texto("b")}}},
        {"a type that runs past two bytes ends the walk",
         fila(0) + rk5 + "\x80\x80\x01\x00" + celda(6, 1, cadena("no")),
         {{std::int64_t{5}}}},
        {"a size that runs past four bytes ends the walk", fila(0) + rk5 + "\x06\x80\x80\x80\x80\x01" + u32(0),
         {{std::int64_t{5}}}},
        {"a size past the part ends the walk", fila(0) + rk5 + "\x06\xFF\xFF\xFF\x7F" + u32(1) + u32(0) + cadena("no"),
         {{std::int64_t{5}}}},
        // Damage inside one record costs that cell only.
        {"an unknown error code, a string longer than its record, a cell too short",
         fila(0) + celda(3, 0, "\x63") + celda(6, 1, u32(9) + "ab") + reg(5, u32(2)) + celda(6, 3, cadena("sigue")),
         {{texto("sigue")}}},
        // A damaged shared string keeps its place: the item after it is still the third.
        {"a damaged shared string", fila(0) + celda(7, 0, u32(0)) + celda(7, 1, u32(2)) + celda(7, 2, u32(3)),
         {{texto("a"), texto("c")}}},
    };
    const auto libro_de = [&](const std::string& hojas, const std::string& hoja) {
        return abrir_xlsb_de_partes({
            {"xl/workbook.bin", hojas},
            {"xl/_rels/workbook.bin.rels",
             "<Relationships><Relationship Id=\"r1\" Target=\"hojas/../una.bin\"/></Relationships>"},
            {"xl/sharedStrings.bin", cadenas},
            {"xl/una.bin", hoja},
        });
    };
    const auto declarada = [](const char* nombre) { return reg(156, u32(0) + u32(1) + cadena("r1") + cadena(nombre)); };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.que);
        const auto libro = libro_de(declarada("Hoja"), caso.hoja);
        ASSERT_TRUE(libro) << libro.error();
        const auto hoja = libro->leer_hoja(0);
        ASSERT_TRUE(hoja) << hoja.error();
        EXPECT_EQ(hoja->filas, caso.filas);
    }
    // Two sheets that name one part: its cells come once, with the first.
    const auto compartida = libro_de(declarada("Una") + declarada("Otra"), fila(0) + rk5);
    ASSERT_TRUE(compartida) << compartida.error();
    EXPECT_EQ(compartida->hojas, (std::vector<std::string>{"Una", "Otra"}));
    EXPECT_TRUE(compartida->leer_hoja(0));
    EXPECT_FALSE(compartida->leer_hoja(1));
}

}  // namespace
}  // namespace quendra
