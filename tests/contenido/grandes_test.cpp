// Large inputs, written at test time: a small workbook whose sheets inflate to hundreds of
// megabytes, and text files of tens of megabytes whose extraction must not take memory in
// proportion to them.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>

#include "acciones/contenido/lectores.h"
#include "comun.h"
#include "compuesto.h"
#include "libros_grandes.h"
#include "soporte/entorno.h"
#include "soporte/fichero_grande.h"

namespace quendra {
namespace {

using pruebas::escribir_libro;
using pruebas::Generador;
using pruebas::le;
using pruebas::medir;
using pruebas::Medida;
using pruebas::repetido;
using pruebas::texto_fijo;

// A sheet of about `bytes` bytes of formatted empty cells: rows of 200 cells that carry a style
// and nothing else.
Generador hoja_de_celdas_vacias(std::uint64_t bytes) {
    Generador g;
    g.escribir = [bytes](std::uint64_t desde) -> std::string {
        if (desde >= bytes) return {};
        std::string r;
        if (desde == 0) r = "<worksheet><sheetData>";
        std::string celdas;
        for (int c = 0; c < 200; ++c) celdas += "<c s=\"1\"/>";
        for (std::uint64_t fila = desde / 2100 + 1; r.size() < (1u << 20); ++fila) {
            r += "<row r=\"" + std::to_string(fila) + "\" s=\"1\" customFormat=\"1\">" + celdas + "</row>";
        }
        if (desde + r.size() >= bytes) r += "</sheetData></worksheet>";
        return r;
    };
    return g;
}

class Grandes : public pruebas::ConEntornoAislado {};

TEST_F(Grandes, HojasEnormesSinTextoNoTapanLaSiguiente) {
    // Three sheets of 190 MB of formatted empty cells (about 1.6 MB each once compressed) and a
    // fourth with one word: each part is read to its own limit, and the word comes through.
    const std::string ruta = (entorno.temporal() / "formatos.xlsx").string();
    std::vector<std::pair<std::string, Generador>> hojas;
    for (int i = 1; i <= 3; ++i) hojas.emplace_back("xl/worksheets/sheet" + std::to_string(i) + ".xml", hoja_de_celdas_vacias(190'000'000));
    hojas.emplace_back("xl/worksheets/sheet4.xml",
                       texto_fijo("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>importante</t></is></c>"
                                  "</row></sheetData></worksheet>"));
    escribir_libro(ruta, hojas);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_LT(std::filesystem::file_size(ruta), 8'000'000u);

    const auto t = texto_xlsx(ruta);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, "importante\n");
    EXPECT_GT(bytes_descomprimidos_ultima_lectura(), 570'000'000u);
}

// --- memory -------------------------------------------------------------------------------------

TEST_F(Grandes, LaMemoriaDeUnTextoNoCreceConElFichero) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "with AddressSanitizer the resident size measures its shadow memory, not the reader";
#endif
    // 48 MB of text in Windows-1252, every byte of which takes two or three bytes as UTF-8: the
    // peak stays under the input's size and 64 MiB, where it was several times the input.
    constexpr std::uint64_t kBytes = 48'000'000;
    const auto dir = entorno.temporal();
    struct Caso {
        std::string nombre;
        std::string cabeza;
        std::string relleno;
        std::string principio;  // of the text
    };
    const Caso casos[] = {
        {"a.txt", "", "ni\xF1o y le\xF1" "a, ", "ni\xC3\xB1o y le\xC3\xB1" "a, ni\xC3\xB1o"},
        {"b.csv", "", std::string(1, '\x80'), "\xE2\x82\xAC\xE2\x82\xAC"},
        {"c.html", "<html><head><script>var x = '<p>';</script><style>p {}</style></head><body>",
         "<p>caf\xE9 <b>con</b> le\xF1" "a</p>", "caf\xC3\xA9 con le\xC3\xB1" "a\ncaf"},
    };
    for (const auto& c : casos) {
        const std::string ruta = (dir / c.nombre).string();
        pruebas::escribir_fichero_grande(ruta, c.cabeza, c.relleno, kBytes);
        const Medida m = medir(dir, ruta, c.nombre);
        EXPECT_EQ(m.tipo, "texto") << c.nombre;
        EXPECT_GT(m.bytes, LIMITE_TEXTO - 4) << c.nombre;
        EXPECT_LE(m.bytes, LIMITE_TEXTO) << c.nombre;
        EXPECT_TRUE(m.texto.starts_with(c.principio)) << c.nombre << ": " << m.texto.substr(0, 40);
        EXPECT_GT(m.pico_kib, 0) << c.nombre;
        EXPECT_LE(m.pico_kib, static_cast<long>((kBytes >> 10) + (64 << 10))) << c.nombre;
        std::filesystem::remove(ruta);
    }
}

TEST_F(Grandes, LasCadenasCompartidasNoSeCopian) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "with AddressSanitizer the resident size measures its shadow memory, not the reader";
#endif
    // 64 MB of shared strings with formatted runs (their text about a fifth of it): they are
    // gathered from the part as it inflates, so the peak stays below the part's own size, where the
    // part, a copy of it and the strings were held together.
    constexpr std::uint64_t kBytes = 64'000'000;
    constexpr std::size_t kItem = 64;  // bytes of each item below
    const auto texto = [](std::uint64_t i) {
        char t[16];
        std::snprintf(t, sizeof t, "c%011llu", static_cast<unsigned long long>(i));
        return std::string(t);
    };
    const auto item = [&](std::uint64_t i) { return "<si><r><rPr><b/><sz val=\"11\"/></rPr><t>" + texto(i) + "</t></r></si>"; };
    ASSERT_EQ(item(0).size(), kItem);
    constexpr std::uint64_t kItems = kBytes / kItem;
    Generador cadenas;
    cadenas.escribir = [&](std::uint64_t desde) -> std::string {
        std::string r;
        for (std::uint64_t i = desde / kItem; i < kItems && r.size() < (1u << 20); ++i) r += item(i);
        return r;
    };
    std::vector<std::pair<std::string, Generador>> partes;
    partes.emplace_back("xl/sharedStrings.xml", cadenas);
    partes.emplace_back("xl/worksheets/sheet1.xml",
                        texto_fijo("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>" + std::to_string(kItems - 1) + "</v></c></row>"));
    const auto dir = entorno.temporal();
    const std::string ruta = (dir / "cadenas.xlsx").string();
    escribir_libro(ruta, partes);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const Medida m = medir(dir, ruta, "cadenas.xlsx");
    EXPECT_EQ(m.tipo, "texto");
    EXPECT_EQ(m.texto, texto(0) + "\t" + texto(kItems - 1) + "\n");
    EXPECT_GT(m.pico_kib, 0);
    EXPECT_LE(m.pico_kib, static_cast<long>(kBytes >> 10));
}

// The text of a numeric sheet of `filas` rows whose cells hold their column's number.
std::string fila_numerica(int celdas) {
    std::string r;
    for (int c = 0; c < celdas; ++c) r += std::to_string(c) + (c + 1 < celdas ? "\t" : "\n");
    return r;
}

TEST_F(Grandes, LasHojasDeMillonesDeCeldasNumericasNoCrecenConEllas) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "with AddressSanitizer the resident size measures its shadow memory, not the reader";
#endif
    // Four million compact number records (a few bytes each, two of text): every kept cell took
    // tens of bytes and its row a copy of it, so the sheet took several times its own size. The
    // peak stays within the sheet's bytes as read plus 64 MiB, and the text runs to its limit.
    constexpr int kColumnas = 250;
    constexpr int kFilas = 16000;
    const auto dir = entorno.temporal();
    const auto rk = [](int n) { return le((static_cast<std::uint32_t>(n) << 2) | 2u, 4); };

    // The binary workbook of the ZIP family: the committed workbook with its first sheet replaced.
    constexpr std::uint64_t kRegistroXlsb = 14;  // type, size, column, style and the number
    Generador hoja;
    hoja.escribir = [&](std::uint64_t desde) -> std::string {
        const std::uint64_t por_fila = 19 + kColumnas * kRegistroXlsb;
        std::string r;
        for (std::uint64_t f = desde / por_fila; f < kFilas && r.size() < (1u << 20); ++f) {
            r += std::string{'\x00', '\x11'} + le(f, 4) + std::string(13, '\0');
            for (int c = 0; c < kColumnas; ++c) r += std::string{'\x02', '\x0C'} + le(c, 4) + le(0, 4) + rk(c);
        }
        return r;
    };
    const std::uint64_t parte = kFilas * (19 + kColumnas * kRegistroXlsb);
    std::vector<std::pair<std::string, Generador>> partes;
    partes.emplace_back("xl/worksheets/sheet2.bin", hoja);  // the first sheet in the workbook's order
    escribir_libro((dir / "numeros.xlsb").string(), partes, std::string(QUENDRA_DIR_PRUEBAS) + "/../contenido_antiguos/fixtures/libro.xlsb");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // Excel 97-2003: one sheet of rows of MULRK records, in a compound file; and the same rows
    // bottom to top, whose cells must be kept and sorted: charged what they take, fewer are kept.
    const auto reg = [](std::uint16_t tipo, const std::string& cuerpo) { return le(tipo, 2) + le(cuerpo.size(), 2) + cuerpo; };
    const auto bof = [&](std::uint16_t clase) { return reg(0x0809, le(0x0600, 2) + le(clase, 2) + std::string(12, '\0')); };
    const std::string eof = reg(0x000A, "");
    const auto boundsheet = [&](std::uint64_t posicion) { return reg(0x0085, le(posicion, 4) + le(0, 2) + le(4, 1) + '\0' + "Hoja"); };
    const std::uint64_t globales = bof(5).size() + boundsheet(0).size() + eof.size();
    std::string cuerpo;
    for (int c = 0; c < kColumnas; ++c) cuerpo += le(0, 2) + rk(c);
    const auto escribir_xls = [&](const std::string& nombre, bool al_reves) {
        std::string flujo = bof(5) + boundsheet(globales) + eof + bof(0x10);
        for (int i = 0; i < kFilas; ++i) {
            const int f = al_reves ? kFilas - 1 - i : i;
            flujo += reg(0x00BD, le(f, 2) + le(0, 2) + cuerpo + le(kColumnas - 1, 2));
        }
        flujo += eof;
        std::ofstream((dir / nombre).string(), std::ios::binary) << pruebas::escribir_compuesto({{"Workbook", flujo}}).bytes;
        return std::uint64_t{flujo.size()};
    };
    const std::uint64_t flujo = escribir_xls("numeros.xls", false);
    escribir_xls("al_reves.xls", true);

    const std::string fila = fila_numerica(kColumnas);
    const struct {
        std::string nombre;
        std::uint64_t contenedor;  // the sheet part or the workbook stream
        bool hasta_el_limite;
    } casos[] = {{"numeros.xlsb", parte, true}, {"numeros.xls", flujo, true}, {"al_reves.xls", flujo, false}};
    for (const auto& c : casos) {
        const Medida m = medir(dir, (dir / c.nombre).string(), c.nombre);
        EXPECT_EQ(m.tipo, "texto") << c.nombre;
        if (c.hasta_el_limite) {
            EXPECT_EQ(m.bytes, LIMITE_TEXTO) << c.nombre;
        }
        EXPECT_GT(m.bytes, 100 * fila.size()) << c.nombre;
        // Whole rows, in order (kept from the first ones given when they come bottom to top).
        EXPECT_NE(m.texto.find(fila + fila), std::string::npos) << c.nombre;
        if (c.hasta_el_limite) {
            EXPECT_TRUE(m.texto.starts_with(fila)) << c.nombre;
        } else {
            EXPECT_TRUE(m.texto.ends_with(fila)) << c.nombre;
        }
        EXPECT_GT(m.pico_kib, 0) << c.nombre;
        EXPECT_LE(m.pico_kib, static_cast<long>((c.contenedor >> 10) + (64 << 10))) << c.nombre;
    }
}


TEST_F(Grandes, LosLibrosHostilesNoPasanDeSuParte) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "with AddressSanitizer the resident size measures its shadow memory, not the reader";
#endif
    // Shared-string tables of a hundred megabytes whose items are tiny or of wide characters (three
    // bytes of text for two of the file) were held whole, beside the part they came from; and an
    // item of the XML form that never closes was held to the end of its part. The table is kept
    // within its bound: the peak stays within the part or stream as read (nothing for the XML
    // form, read a piece at a time) plus 64 MiB, and the cell naming the first item still gives it.
    const auto dir = entorno.temporal();
    const std::string chino = "\xE4\xB8\xAD";  // three bytes of UTF-8, two of UTF-16
    std::string cincuenta_utf16;
    for (int i = 0; i < 50; ++i) cincuenta_utf16 += "\x2D\x4E";
    std::string cincuenta;
    for (int i = 0; i < 50; ++i) cincuenta += chino;

    struct Caso {
        std::string nombre;
        std::uint64_t contenedor;  // the part or stream read whole
        std::string tipo;
        std::string principio;  // of the text
    };
    std::vector<Caso> casos;

    // Binary workbooks of the ZIP family: 120 MB of strings, of fifty wide characters or empty.
    constexpr std::uint64_t kParte = 120'000'000;
    const auto xlsb = [&](const std::string& nombre, const std::string& item, const std::string& principio,
                          std::optional<std::string> cabeza = std::nullopt) {
        const std::uint64_t n = kParte / item.size();
        std::vector<std::pair<std::string, Generador>> partes;
        partes.emplace_back("xl/sharedStrings.bin", repetido(cabeza.value_or(std::string("\x9F\x01\x08", 3) + le(n, 4) + le(n, 4)),
                                                             [item](std::uint64_t) { return item; }, n, ""));
        partes.emplace_back("xl/worksheets/sheet2.bin",
                            texto_fijo(std::string{'\x00', '\x11'} + le(0, 4) + std::string(13, '\0') +
                                       std::string{'\x07', '\x0C'} + le(0, 4) + le(0, 4) + le(0, 4)));
        escribir_libro((dir / nombre).string(), partes,
                       std::string(QUENDRA_DIR_PRUEBAS) + "/../contenido_antiguos/fixtures/libro.xlsb");
        casos.push_back({nombre, kParte, "texto", principio});
    };
    // (The workbook's other sheet follows with its own text.)
    xlsb("anchas.xlsb", std::string{'\x13', static_cast<char>(105), '\0'} + le(50, 4) + cincuenta_utf16, cincuenta + "\n");
    xlsb("vacias.xlsb", std::string{'\x13', '\x05', '\0'} + le(0, 4), "");
    // One item of sixty million characters: decoded whole, it took twice the text's limit again.
    {
        const std::string unidades = [] {
            std::string r;
            for (int i = 0; i < 1024; ++i) r += std::string("a\0", 2);
            return r;
        }();
        const std::uint64_t cuerpo = 5 + kParte / unidades.size() * unidades.size();
        std::string tamano;
        for (std::uint64_t v = cuerpo; v != 0 || tamano.empty(); v >>= 7) tamano += static_cast<char>((v & 0x7F) | (v >> 7 != 0 ? 0x80 : 0));
        xlsb("larga.xlsb", unidades, std::string(LIMITE_TEXTO, 'a'), '\x13' + tamano + '\0' + le((cuerpo - 5) / 2, 4));
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // Excel 97-2003: a 64 MB table of strings in SST and CONTINUE records.
    const auto reg = [](std::uint16_t tipo, const std::string& cuerpo) { return le(tipo, 2) + le(cuerpo.size(), 2) + cuerpo; };
    const auto bof = [&](std::uint16_t clase) { return reg(0x0809, le(0x0600, 2) + le(clase, 2) + std::string(12, '\0')); };
    const std::string eof = reg(0x000A, "");
    const auto boundsheet = [&](std::uint64_t posicion) { return reg(0x0085, le(posicion, 4) + le(0, 2) + le(4, 1) + '\0' + "Hoja"); };
    const auto xls = [&](const std::string& nombre, const std::string& cadena, const std::string& tipo, const std::string& principio) {
        constexpr std::uint64_t kTabla = 64'000'000;
        const std::size_t por_registro = 8000 / cadena.size();
        std::string trozo;
        for (std::size_t i = 0; i < por_registro; ++i) trozo += cadena;
        std::string tabla = reg(0x00FC, le(0, 4) + le(0, 4) + trozo);
        while (tabla.size() < kTabla) tabla += reg(0x003C, trozo);
        const std::string hoja = bof(0x10) + reg(0x00FD, le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4)) + eof;
        const std::uint64_t globales = bof(5).size() + boundsheet(0).size() + tabla.size() + eof.size();
        const std::string flujo = bof(5) + boundsheet(globales) + tabla + eof + hoja;
        std::ofstream((dir / nombre).string(), std::ios::binary) << pruebas::escribir_compuesto({{"Workbook", flujo}}).bytes;
        casos.push_back({nombre, flujo.size(), tipo, principio});
    };
    xls("anchas.xls", le(50, 2) + '\x01' + cincuenta_utf16, "texto", cincuenta + "\n");
    xls("vacias.xls", le(0, 2) + '\0', "sin_texto", "");

    // Workbooks of XML: 120 MB of items, wide text or empty, and one item never closed.
    const auto xlsx = [&](const std::string& nombre, const std::string& item, const std::string& cabeza, const std::string& tipo,
                          const std::string& principio) {
        const std::uint64_t n = kParte / item.size();
        std::vector<std::pair<std::string, Generador>> partes;
        partes.emplace_back("xl/sharedStrings.xml", repetido("<sst>" + cabeza, [item](std::uint64_t) { return item; }, n, "</sst>"));
        partes.emplace_back("xl/worksheets/sheet1.xml", texto_fijo("<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>"));
        escribir_libro((dir / nombre).string(), partes);
        casos.push_back({nombre, 0, tipo, principio});
    };
    xlsx("anchas.xlsx", "<si><t>" + cincuenta + "</t></si>", "", "texto", cincuenta + "\n");
    xlsx("vacias.xlsx", "<si></si>", "", "sin_texto", "");
    xlsx("abierta.xlsx", cincuenta, "<si><t>", "texto", cincuenta + cincuenta);

    // Sheet parts of bytes that are no UTF-8 (each one three bytes once replaced) in one row, and of
    // ordinary cells past 128 MiB: they were read whole (once twice 128 MiB, while the buffer that
    // held one grew), and two at once of 199 MiB with a full string table took 519 MiB. They are
    // read a row at a time as they inflate: the peak stays within 64 MiB.
    const auto hoja_xlsx = [&](const std::string& nombre, std::uint64_t bytes, const std::string& cabeza, const std::string& item,
                               const std::string& cola, const std::string& principio) {
        const std::uint64_t n = bytes / item.size();
        std::vector<std::pair<std::string, Generador>> partes;
        partes.emplace_back("xl/worksheets/sheet1.xml", repetido(cabeza, [item](std::uint64_t) { return item; }, n, cola));
        escribir_libro((dir / nombre).string(), partes);
        casos.push_back({nombre, 0, "texto", principio});
    };
    hoja_xlsx("invalida.xlsx", kParte, "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>", std::string(64, '\xFF'),
              "</t></is></c></row></sheetData></worksheet>", "\xEF\xBF\xBD\xEF\xBF\xBD");
    hoja_xlsx("grande.xlsx", 150'000'000, "<worksheet><sheetData>", "<row><c r=\"A1\"><v>7</v></c></row>", "</sheetData></worksheet>", "7\n7\n7\n");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    for (const auto& c : casos) {
        const Medida m = medir(dir, (dir / c.nombre).string(), c.nombre);
        EXPECT_EQ(m.tipo, c.tipo) << c.nombre;
        EXPECT_TRUE(m.texto.starts_with(c.principio)) << c.nombre << ": " << m.texto.substr(0, 40);
        EXPECT_GT(m.pico_kib, 0) << c.nombre;
        EXPECT_LE(m.pico_kib, static_cast<long>((c.contenedor >> 10) + (64 << 10))) << c.nombre;
        std::filesystem::remove(dir / c.nombre);
    }
}

}  // namespace
}  // namespace quendra
