// The spreadsheet reader's common part (cell text forms, the workbook's text, format choice) and the
// Excel 97-2003 reader: hand-made record streams in hand-made compound files, and a workbook written
// by LibreOffice, against xls2csv on the same file.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/contenido/lectores.h"
#include "acciones/contenido_antiguos/antiguos.h"
#include "acciones/contenido_antiguos/hoja_calculo.h"
#include "comun.h"
#include "compuesto.h"
#include "pares.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

using pruebas::fixture;

TEST(HojaCalculo, TextoDeCadaClaseDeCelda) {
    const struct {
        Celda celda;
        std::string texto;
    } casos[] = {
        {std::int64_t{42}, "42"},
        {std::int64_t{-7}, "-7"},
        {1.0, "1"},
        {2.5, "2.5"},
        {3.0, "3"},
        {-0.5, "-0.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e-5, "0.00001"},
        {1e20, "100000000000000000000"},
        {123456789012.0, "123456789012"},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
        {std::string("texto"), "texto"},
        {true, "true"},
        {false, "false"},
        {FechaSerial{45366}, "45366"},
        {FechaSerial{45366.5}, "45366.5"},
        {TextoIsoCelda{"2024-03-15T12:00:00"}, "2024-03-15T12:00:00"},
        {ErrorCelda{"#DIV/0!"}, "#DIV/0!"},
        {std::monostate{}, ""},
    };
    for (const auto& c : casos) EXPECT_EQ(texto_celda(c.celda), c.texto) << c.texto;
    // The plain form of the extremes still reads back to the same value.
    for (const double x : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(), -1.2345e-300}) {
        const std::string t = texto_celda(x);
        EXPECT_EQ(t.find_first_of("eE"), std::string::npos) << t;
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), x) << t;
    }
}

std::uint32_t rk_entero(std::int32_t n, bool centesimas = false) {
    return (static_cast<std::uint32_t>(n) << 2) | 2u | (centesimas ? 1u : 0u);
}
std::uint32_t rk_real(double x, bool centesimas = false) {
    return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x) >> 32) | (centesimas ? 1u : 0u);
}

TEST(HojaCalculo, NumerosRk) {
    const struct {
        std::uint32_t rk;
        std::string texto;
    } casos[] = {
        {rk_entero(42), "42"},
        {rk_entero(-7), "-7"},
        {rk_entero(1234, true), "12.34"},
        {rk_entero(-500, true), "-5"},
        {rk_real(0.5), "0.5"},
        {rk_real(150.0, true), "1.5"},
        {rk_real(-2.0), "-2"},
    };
    for (const auto& c : casos) EXPECT_EQ(texto_celda(celda_de_rk(c.rk)), c.texto) << c.texto;
}

// --- hand-made workbook streams ---

std::string le(std::uint64_t v, int bytes) {
    std::string r;
    for (int i = 0; i < bytes; ++i) r += static_cast<char>((v >> (8 * i)) & 0xFF);
    return r;
}
std::string reg(std::uint16_t tipo, std::string_view cuerpo) {
    return le(tipo, 2) + le(cuerpo.size(), 2) + std::string(cuerpo);
}
std::string bof(std::uint16_t clase, std::uint16_t version = 0x0600) {
    return reg(0x0809, le(version, 2) + le(clase, 2) + std::string(12, '\0'));
}
std::string eof() { return reg(0x000A, ""); }

// A string with a 16-bit count: 8-bit characters, or UTF-16 ones.
std::string cadena8(std::string_view latin1) { return le(latin1.size(), 2) + '\0' + std::string(latin1); }
std::string utf16(std::u16string_view t) {
    std::string r;
    for (const char16_t u : t) r += le(u, 2);
    return r;
}
std::string cadena16(std::u16string_view t) { return le(t.size(), 2) + '\x01' + utf16(t); }

std::string lugar(std::uint16_t fila, std::uint16_t col) { return le(fila, 2) + le(col, 2) + le(0, 2); }
std::string labelsst(std::uint16_t f, std::uint16_t c, std::uint32_t i) { return reg(0x00FD, lugar(f, c) + le(i, 4)); }
std::string label(std::uint16_t f, std::uint16_t c, const std::string& s) { return reg(0x0204, lugar(f, c) + s); }
std::string numero(std::uint16_t f, std::uint16_t c, double x) { return reg(0x0203, lugar(f, c) + le(std::bit_cast<std::uint64_t>(x), 8)); }
std::string rk(std::uint16_t f, std::uint16_t c, std::uint32_t v) { return reg(0x027E, lugar(f, c) + le(v, 4)); }
std::string mulrk(std::uint16_t f, std::uint16_t c, const std::vector<std::uint32_t>& vs) {
    std::string cuerpo = le(f, 2) + le(c, 2);
    for (const auto v : vs) cuerpo += le(0, 2) + le(v, 4);
    return reg(0x00BD, cuerpo + le(c + vs.size() - 1, 2));
}
std::string boolerr(std::uint16_t f, std::uint16_t c, int valor, bool error) {
    return reg(0x0205, lugar(f, c) + le(valor, 1) + le(error ? 1 : 0, 1));
}
// A formula's cached result: a double, or a kind (0 text, 1 boolean, 2 error, 3 empty) and a byte.
std::string resultado(double x) { return le(std::bit_cast<std::uint64_t>(x), 8); }
std::string resultado(int clase, int valor) { return le(clase, 1) + le(0, 1) + le(valor, 1) + le(0, 3) + le(0xFFFF, 2); }
std::string formula(std::uint16_t f, std::uint16_t c, const std::string& valor) {
    return reg(0x0006, lugar(f, c) + valor + le(0, 2) + le(0, 4) + le(0, 2));
}

struct HojaHecha {
    std::string nombre;
    std::string registros;  // between its BOF and its EOF
    std::optional<std::uint64_t> posicion = std::nullopt;  // where its BOUNDSHEET says it starts, when not where it does
};

// Globals (BOF, `antes`, one BOUNDSHEET per sheet, `despues`, EOF) followed by the sheets.
std::string libro_biff(const std::vector<HojaHecha>& hojas, const std::string& despues = "", const std::string& antes = "") {
    const auto boundsheet = [](std::uint64_t pos, const std::string& nombre) {
        return reg(0x0085, le(pos, 4) + le(0, 1) + le(0, 1) + le(nombre.size(), 1) + '\0' + nombre);
    };
    std::uint64_t tamano = bof(5).size() + antes.size() + despues.size() + eof().size();
    for (const auto& h : hojas) tamano += boundsheet(0, h.nombre).size();
    std::string globales = bof(5) + antes, cuerpo;
    for (const auto& h : hojas) {
        globales += boundsheet(h.posicion.value_or(tamano + cuerpo.size()), h.nombre);
        cuerpo += bof(0x10) + h.registros + eof();
    }
    return globales + despues + eof() + cuerpo;
}

std::string sst(const std::vector<std::string>& trozos, std::uint32_t declaradas = 0) {
    std::string r = reg(0x00FC, le(declaradas, 4) + le(declaradas, 4) + trozos.front());
    for (std::size_t i = 1; i < trozos.size(); ++i) r += reg(0x003C, trozos[i]);
    return r;
}

class Xls : public pruebas::ConEntornoAislado {
protected:
    // The workbook's text when `flujo` is the stream `nombre` of a compound file named `archivo`;
    // a failure as "fallo: " and its text.
    std::string texto(const std::string& flujo, const std::string& nombre = "Workbook", const std::string& archivo = "libro.xls") {
        const auto ruta = entorno.temporal() / archivo;
        std::ofstream(ruta, std::ios::binary) << pruebas::escribir_compuesto({{nombre, flujo}}).bytes;
        return de_ruta(ruta);
    }
    static std::string de_ruta(const std::filesystem::path& ruta) {
        const auto t = texto_hoja_calculo(ruta.string());
        return t ? *t : "fallo: " + t.error();
    }
};

TEST_F(Xls, CeldasDeCadaRegistroEnOrdenDeFilaYColumna) {
    const std::string cadenas = sst({cadena8("compartida") + cadena16(u"se\u00f1al \u20ac")}, 2);
    const std::string celdas =
        // out of order in the stream: row 2 first, and row 0's columns backwards
        numero(2, 0, 0.25) + labelsst(0, 3, 1) + labelsst(0, 1, 0) +
        label(1, 0, cadena8("Caf\xE9")) + reg(0x00D6, lugar(1, 1) + cadena16(u"rico") + le(1, 2) + le(0, 4)) +
        rk(1, 2, rk_entero(1234, true)) + mulrk(1, 3, {rk_entero(7), rk_real(0.5), rk_entero(-1)}) +
        boolerr(3, 0, 1, false) + boolerr(3, 1, 0, false) + boolerr(3, 2, 0x07, true) + boolerr(3, 3, 0x2A, true) +
        boolerr(3, 4, 0x99, true) +  // an unknown error code: no cell
        formula(4, 0, resultado(3.5)) + formula(4, 1, resultado(0, 0)) + reg(0x04BC, "compartida") +
        reg(0x0207, cadena8("de formula")) + formula(4, 2, resultado(1, 1)) + formula(4, 3, resultado(2, 0x17)) +
        formula(4, 4, resultado(3, 0)) + formula(4, 5, resultado(0, 0)) +  // text result with no STRING after it
        numero(4, 6, 9) + reg(0x0207, cadena8("huerfana")) +
        reg(0x0201, lugar(5, 0)) + reg(0x00BE, le(5, 2) + le(1, 2) + le(0, 6) + le(3, 2)) +
        label(6, 0, cadena8("   ")) + label(6, 1, cadena16(u"\u00a0")) + label(6, 3, cadena8("tras blancos")) +
        numero(7, 0, 1) + numero(7, 0, 2) +  // one position twice: the later record stands
        bof(0x20) + numero(8, 0, 99) + eof();  // a chart inside the sheet: not its cells
    const std::string esperado =
        "compartida\tse\xC3\xB1" "al \xE2\x82\xAC\n"
        "Caf\xC3\xA9\trico\t12.34\t7\t0.5\t-1\n"
        "0.25\n"
        "true\tfalse\t#DIV/0!\t#N/A\n"
        "3.5\tde formula\ttrue\t#REF!\t9\n"
        "tras blancos\n"
        "2\n";
    EXPECT_EQ(texto(libro_biff({{"Hoja1", celdas}}, cadenas)), esperado);
}

TEST_F(Xls, CadenasCompartidasQueCruzanRegistrosContinue) {
    const std::string cadenas = sst(
        {
            cadena8("cero") + le(5, 2) + '\0' + "abc",  // 8-bit, goes on in 16-bit after the boundary
            '\x01' + utf16(u"\u00f1\u20ac"),
            // starts right at the boundary (no flag byte); runs and extended data cross the next one
            le(4, 2) + '\x0C' + le(1, 2) + le(6, 4) + "rica" + le(0, 2),
            le(0, 2) + std::string(6, 'x') + le(4, 2) + '\x01' + utf16(u"ab"),  // 16-bit, goes on in 8-bit
            std::string("\0cd", 3) + cadena8("fin"),
        },
        5);
    const std::string celdas = labelsst(0, 0, 0) + labelsst(0, 1, 1) + labelsst(0, 2, 2) + labelsst(0, 3, 3) + labelsst(0, 4, 4);
    EXPECT_EQ(texto(libro_biff({{"H", celdas}}, cadenas)), "cero\tabc\xC3\xB1\xE2\x82\xAC\trica\tabcd\tfin\n");
}

TEST_F(Xls, CadenasCompartidasCortadas) {
    // A table that claims a thousand strings and ends inside its second: the first stands, the
    // second keeps what it has, indices past them give nothing.
    const std::string cadenas = sst({cadena8("uno") + le(10, 2) + '\0' + "do"}, 1000);
    const std::string celdas = labelsst(0, 0, 0) + labelsst(0, 1, 1) + labelsst(0, 2, 7) + numero(0, 3, 5);
    EXPECT_EQ(texto(libro_biff({{"H", celdas}}, cadenas)), "uno\tdo\t5\n");
}

TEST_F(Xls, HojasEnOrdenDelLibroYPosicionesDanadas) {
    const std::string uno = label(0, 0, cadena8("uno"));
    const std::string dos = label(0, 0, cadena8("dos"));
    const struct {
        const char* caso;
        std::string flujo;
        std::string texto;
    } casos[] = {
        {"dos hojas, sin nada entre ellas", libro_biff({{"A", uno}, {"B", dos}}), "uno\ndos\n"},
        // A sheet the workbook lists and whose first record is not where the list says cannot be
        // read: the workbook's text would lack it, so there is none.
        {"la primera fuera del flujo", libro_biff({{"A", uno, 0xFFFFFFF0}, {"B", dos}}), "fallo: el documento esta danado: la hoja A"},
        {"la primera en medio de un registro", libro_biff({{"A", uno, 3}, {"B", dos}}), "fallo: el documento esta danado: la hoja A"},
        {"sin hojas", libro_biff({}), ""},
    };
    for (const auto& c : casos) EXPECT_EQ(texto(c.flujo), c.texto) << c.caso;
    // The last sheet's start record damaged.
    std::string danado = libro_biff({{"A", uno}, {"B", dos}});
    danado[danado.rfind(bof(0x10))] = '\x00';
    EXPECT_EQ(texto(danado), "fallo: el documento esta danado: la hoja B");
    // The stream ends before the last sheet's end record: inside a record, or at one's end. A sheet
    // whose end record comes before the next one starts reads as ever, a chart inside it too.
    const std::string entero = libro_biff({{"A", uno}, {"B", dos + bof(0x20) + eof() + numero(0, 1, 3)}});
    for (const std::size_t corte : {eof().size(), eof().size() + 3, eof().size() + numero(0, 1, 3).size()}) {
        EXPECT_EQ(texto(entero.substr(0, entero.size() - corte)), "fallo: el documento esta danado: la hoja B") << corte;
    }
    EXPECT_EQ(texto(entero), "uno\ndos\t3\n");

    // Two BOUNDSHEETs at one BOF: its cells come once.
    const std::uint64_t primera = libro_biff({{"A", uno}, {"B", dos}}).find(bof(0x10));
    EXPECT_EQ(texto(libro_biff({{"A", uno}, {"B", dos, primera}})), "uno\n");

    // A BOUNDSHEET that points into the body of another sheet's record, where a BOF stands that
    // ends with that record: from there the walk falls in step with the other sheet's records.
    // Its cells still come once.
    const std::string a = uno + reg(0x00EF, bof(0x10)) + label(1, 0, cadena8("tres"));
    const std::string base = libro_biff({{"A", a}, {"B", ""}});
    const std::uint64_t dentro = base.find(bof(0x10), base.find(bof(0x10)) + 1);
    EXPECT_EQ(texto(libro_biff({{"A", a}, {"B", "", dentro}})), "uno\ntres\n");
}

TEST_F(Xls, LibrosQueNoSeLeen) {
    const std::string sano = libro_biff({{"A", label(0, 0, cadena8("uno"))}});
    std::string biff5 = sano;
    biff5.replace(4, 2, le(0x0500, 2));
    const struct {
        const char* caso;
        std::string flujo;
        std::string nombre;
        std::string error;
    } casos[] = {
        {"cifrado", libro_biff({{"A", ""}}, "", reg(0x002F, le(1, 2) + std::string(52, 'k'))), "Workbook",
         "el libro esta cifrado con contrasena"},
        {"BIFF5", biff5, "Workbook", "el libro es de Excel 5 o anterior (BIFF5), que no se lee"},
        {"BIFF4", reg(0x0409, le(0, 6)) + eof(), "Workbook", "el libro es de Excel 5 o anterior (BIFF5), que no se lee"},
        {"flujo Book", sano, "Book", "el libro es de Excel 5 o anterior (BIFF5), que no se lee"},
        {"sin flujo del libro", sano, "PowerPoint Document", "el archivo no tiene el flujo Workbook de un libro"},
        {"no empieza por BOF", label(0, 0, cadena8("uno")) + sano, "Workbook", "el flujo del libro no empieza por un registro BOF"},
        {"vacio", "", "Workbook", "el flujo del libro esta vacio o cortado"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(texto(c.flujo, c.nombre), "fallo: no es un Excel valido: " + c.error) << c.caso;
    }
}

TEST_F(Xls, FormatoPorExtensionOProbandoCadaUno) {
    const std::string flujo = libro_biff({{"A", label(0, 0, cadena8("uno"))}});
    // Without a known extension each format is tried: the compound file is found.
    EXPECT_EQ(texto(flujo, "Workbook", "libro.dat"), "uno\n");
    EXPECT_EQ(texto(flujo, "Workbook", "LIBRO.XLS"), "uno\n");

    // A binary workbook of the ZIP family under a name that says nothing: the second format fits.
    const auto xlsb = entorno.temporal() / "libro.bin";
    std::filesystem::copy_file(fixture("libro.xlsb"), xlsb);
    const std::string de_xlsb = de_ruta(fixture("libro.xlsb"));
    EXPECT_NE(de_xlsb.find("segunda hoja"), std::string::npos) << de_xlsb;
    EXPECT_EQ(de_ruta(xlsb), de_xlsb);

    // A text file named .xls fails as a compound file; with no extension, no format fits.
    EXPECT_EQ(de_ruta(fixture("texto.xls")), "fallo: no es un Excel valido: no es un fichero compuesto");
    const auto sin_ext = entorno.temporal() / "texto";
    std::filesystem::copy_file(fixture("texto.xls"), sin_ext);
    EXPECT_EQ(de_ruta(sin_ext), "fallo: no es un Excel valido: no se puede detectar el formato del libro");
}

TEST_F(Xls, DejaDeLeerHojasPasadoElLimiteAcumulado) {
    // One shared string of 8000 bytes referenced by 5000 cells: 40 MB of text from a small file.
    const std::string larga(8000, 'x');
    std::string celdas;
    for (std::uint16_t f = 0; f < 5000; ++f) celdas += labelsst(f, 0, 0);
    const std::string t = texto(libro_biff({{"A", celdas}, {"B", label(0, 0, cadena8("despues"))}},
                                           sst({le(larga.size(), 2) + '\0' + larga}, 1)));
    EXPECT_GT(t.size(), LIMITE_ACUMULADO);
    EXPECT_LE(t.size(), LIMITE_ACUMULADO + larga.size() + 1);
    EXPECT_EQ(t.find("despues"), std::string::npos);
}

TEST(XlsFixture, LibroDeLibreOffice) {
    std::string textos;
    for (int i = 0; i < 400; ++i) {
        char b[64];
        std::snprintf(b, sizeof b, "palabra%04d texto compartido numero %d\n", i, i);
        textos += b;
    }
    std::string larga, cancion;
    for (int i = 0; i < 1500; ++i) larga += "larga ";
    for (int i = 0; i < 500; ++i) cancion += "Canci\xC3\xB3n \xE2\x82\xAC ";
    const std::string esperado = "1\t2.5\t3\n"
                                 "45366\t45366.5\n"
                                 // LibreOffice stores boolean cells as the numbers 1 and 0 with a
                                 // boolean format; a formula's boolean result is a real boolean.
                                 "1\t0\n"
                                 "abcd\t3.5\t#DIV/0!\ttrue\n"
                                 "fin\n"
                                 "-7\t0.1\t1234567.89\t0.00001\t100000000000000000000\n" +
                                 textos + larga + "\n" + cancion + "\nCanci\xC3\xB3n \xC3\xB1" "and\xC3\xBA\n" + "texto oculto\n";
    const auto t = texto_hoja_calculo(fixture("libro.xls"));
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(*t, esperado);

    const auto libro = abrir_xls(fixture("libro.xls"));
    ASSERT_TRUE(libro.has_value());
    EXPECT_EQ(libro->hojas, (std::vector<std::string>{"Numeros", "Textos", "Oculta"}));

    const auto referencia = pruebas::salida_de_par("xls2csv", {"-d", "utf-8", fixture("libro.xls")});
    ASSERT_TRUE(referencia.has_value());
    EXPECT_GE(pruebas::coincidencia_palabras(*t, *referencia), 0.95);
}

}  // namespace
}  // namespace quendra
