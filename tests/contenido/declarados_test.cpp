// What a document declares (sheets, relationships, entries, a part of blanks) never sizes what its
// extraction holds: each hostile file, small on disk, is read within a bound of memory, alone and
// two at once, measured in a process of its own; and an archive of a million entries is refused
// before its directory is read.

#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acciones/contenido/archivo_zip.h"
#include "acciones/contenido/lectores.h"
#include "acciones/contenido_antiguos/antiguos.h"
#include "comun.h"
#include "compuesto.h"
#include "libros_grandes.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

using pruebas::Generador;
using pruebas::le;

// The bound of one extraction of each of these files, and of two at once.
constexpr long kPicoKib = 500 << 10;
// With AddressSanitizer only the text is checked (the resident size measures its shadow memory), on
// files a tenth the size, so that the slower build takes about as long.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kEscala = 10;
#else
constexpr std::uint64_t kEscala = 1;
#endif

std::string libro_xlsb() { return std::string(QUENDRA_DIR_PRUEBAS) + "/../contenido_antiguos/fixtures/libro.xlsb"; }

// A part of an archive, whole.
std::string parte_de(const std::string& archivo, const std::string& nombre) {
    int error = 0;
    zip_t* z = zip_open(archivo.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(z, nullptr);
    if (z == nullptr) return {};
    zip_stat_t st;
    zip_stat(z, nombre.c_str(), 0, &st);
    std::string r(st.size, '\0');
    zip_file_t* f = zip_fopen(z, nombre.c_str(), 0);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
        EXPECT_EQ(zip_fread(f, r.data(), r.size()), static_cast<zip_int64_t>(r.size()));
        zip_fclose(f);
    }
    zip_discard(z);
    return r;
}

// `cabeza`, then `item` `veces` times.
Generador repetir(std::string cabeza, std::string item, std::uint64_t veces, std::string cola = "") {
    return pruebas::repetido(std::move(cabeza), [item = std::move(item)](std::uint64_t) { return item; }, veces, std::move(cola));
}

class Declarados : public pruebas::ConEntornoAislado {
protected:
    struct Caso {
        std::string nombre;
        std::string tipo;
        std::string texto;
    };
    void medir_casos(const std::vector<Caso>& casos) {
        for (const auto& c : casos) {
            const std::string ruta = (entorno.temporal() / c.nombre).string();
            for (const int copias : {1, 2}) {
                const pruebas::Medida m = pruebas::medir(entorno.temporal(), ruta, c.nombre, copias);
                EXPECT_EQ(m.tipo, c.tipo) << c.nombre << " " << m.texto.substr(0, 200);
                EXPECT_EQ(m.texto, c.texto) << c.nombre;
                EXPECT_GT(m.pico_kib, 0) << c.nombre;
#if !defined(__SANITIZE_ADDRESS__)  // with AddressSanitizer the resident size measures its shadow memory
                EXPECT_LT(m.pico_kib, kPicoKib) << c.nombre << " x" << copias;
#endif
            }
            std::filesystem::remove(ruta);
        }
    }
};

TEST_F(Declarados, LasHojasYRelacionesDeclaradasNoOcupanLaMemoria) {
    const auto dir = entorno.temporal();
    const auto esperado = resultado_de_texto(*texto_hoja_calculo(libro_xlsb()));
    ASSERT_TRUE(std::holds_alternative<TextoExtraido>(esperado));
    const std::string texto_libro = std::get<TextoExtraido>(esperado).texto;

    // The workbook's own sheets, then eleven million sheet records of 19 bytes (199 MiB, half a
    // megabyte once compressed): each listed sheet kept some hundred bytes, 1.8 GB in all.
    const std::string hoja_vacia = std::string("\x9C\x01\x10", 3) + std::string(8, '\0') + le(0xFFFFFFFF, 4) + le(0, 4);
    ASSERT_EQ(hoja_vacia.size(), 19u);
    std::vector<std::pair<std::string, Generador>> partes;
    partes.emplace_back("xl/workbook.bin", repetir(parte_de(libro_xlsb(), "xl/workbook.bin"), hoja_vacia, 11'000'000 / kEscala));
    pruebas::escribir_libro((dir / "hojas.xlsb").string(), partes, libro_xlsb());
    // The workbook's relationships, then two million more that no sheet names (150 MB of XML).
    std::string relaciones = parte_de(libro_xlsb(), "xl/_rels/workbook.bin.rels");
    const std::size_t cierre = relaciones.rfind("</Relationships>");
    ASSERT_NE(cierre, std::string::npos);
    partes.clear();
    partes.emplace_back("xl/_rels/workbook.bin.rels",
                        repetir(relaciones.substr(0, cierre),
                                "<Relationship Id=\"rIdOtra\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                "relationships/worksheet\" Target=\"worksheets/sheet1.bin\"/>",
                                2'000'000 / kEscala, "</Relationships>"));
    pruebas::escribir_libro((dir / "relaciones.xlsb").string(), partes, libro_xlsb());

    // Excel 97-2003: a sheet of one number, listed first among ten million sheets of 12 bytes.
    const auto reg = [](std::uint16_t tipo, const std::string& cuerpo) { return le(tipo, 2) + le(cuerpo.size(), 2) + cuerpo; };
    const auto bof = [&](std::uint16_t clase) { return reg(0x0809, le(0x0600, 2) + le(clase, 2) + std::string(12, '\0')); };
    const auto boundsheet = [&](std::uint64_t posicion) { return reg(0x0085, le(posicion, 4) + le(0, 2) + le(0, 1) + '\0'); };
    constexpr std::uint64_t kHojas = 10'000'000 / kEscala;
    const std::uint64_t globales = bof(5).size() + (kHojas + 1) * boundsheet(0).size() + 4;
    std::string flujo = bof(5) + boundsheet(globales);
    flujo.reserve(globales + 64);
    const std::string vacia = boundsheet(0);
    for (std::uint64_t i = 0; i < kHojas; ++i) flujo += vacia;
    flujo += reg(0x000A, "");
    ASSERT_EQ(flujo.size(), globales);
    flujo += bof(0x10) + reg(0x027E, le(0, 2) + le(0, 2) + le(0, 2) + le((7u << 2) | 2u, 4)) + reg(0x000A, "");
    std::ofstream(dir / "hojas.xls", std::ios::binary) << pruebas::escribir_compuesto({{"Workbook", flujo}}).bytes;
    flujo = std::string();

    medir_casos({{"hojas.xlsb", "texto", texto_libro}, {"relaciones.xlsb", "texto", texto_libro}, {"hojas.xls", "texto", "7\n"}});
}

TEST_F(Declarados, UnaParteDeBlancosNoSeLeeEnteraDosVeces) {
    // 199 MiB of spaces in one text run (0.2 MB deflated): cut at the text limit it looks blank, so
    // the rest decides; it was scanned again whole, with no limit. Blank to its end, the part adds
    // nothing and the header's word comes through; with a letter at its end, it is the text, and
    // cut to the limit it is blank.
    const auto dir = entorno.temporal();
    const pruebas::ParteZip cabecera = pruebas::parte_guardada("<w:hdr><w:p><w:r><w:t>hola</w:t></w:r></w:p></w:hdr>");
    for (const auto& [nombre, final] : {std::pair<std::string, std::string>{"blancos.docx", ""}, {"blancos_x.docx", "x"}}) {
        const pruebas::ParteZip documento = pruebas::parte_deflactada(
            "<w:document><w:body><w:p><w:r><w:t>", " ", (std::uint64_t{199} << 20) / kEscala, final + "</w:t></w:r></w:p></w:body></w:document>");
        pruebas::escribir_zip(
            dir / nombre, 2, [](std::uint64_t i) { return i == 0 ? "word/document.xml" : "word/header1.xml"; },
            [&](std::uint64_t i) -> const pruebas::ParteZip& { return i == 0 ? documento : cabecera; });
    }
    medir_casos({{"blancos.docx", "texto", "hola\n"}, {"blancos_x.docx", "sin_texto", ""}});
}

TEST_F(Declarados, UnArchivoDeUnMillonDePartesSeRechazaSinLeerSuDirectorio) {
    // A million empty headers (118 MB): the ZIP reader alone took 300 MB for their directory, and
    // finding each part among those read took minutes. Past the directory's bound the archive is
    // refused at once; just below it, every part is read.
    const auto dir = entorno.temporal();
    const pruebas::ParteZip documento = pruebas::parte_guardada("<w:document><w:p><w:t>hola</w:t></w:p></w:document>");
    const pruebas::ParteZip vacia = pruebas::parte_guardada("");
    const pruebas::ParteZip letra = pruebas::parte_guardada("<w:hdr><w:p><w:t>h</w:t></w:p></w:hdr>");
    const auto nombre = [](std::uint64_t i) { return i == 0 ? std::string("word/document.xml") : "word/header" + std::to_string(i) + ".xml"; };
    pruebas::escribir_zip(dir / "millon.docx", 1'000'001, nombre,
                          [&](std::uint64_t i) -> const pruebas::ParteZip& { return i == 0 ? documento : vacia; });
    constexpr std::uint64_t kMuchas = 90'000;
    pruebas::escribir_zip(dir / "muchas.docx", kMuchas + 1, nombre,
                          [&](std::uint64_t i) -> const pruebas::ParteZip& { return i == 0 ? documento : letra; });

    const auto millon = texto_docx((dir / "millon.docx").string());
    ASSERT_FALSE(millon);
    EXPECT_EQ(millon.error(), "no es un fichero Office valido: " + std::string(kDemasiadasEntradas));
    const auto muchas = texto_docx((dir / "muchas.docx").string());
    ASSERT_TRUE(muchas) << muchas.error();
    std::string esperado = "hola\n";
    for (std::uint64_t i = 0; i < kMuchas; ++i) esperado += "h\n";
    EXPECT_EQ(*muchas, esperado);
#if !defined(__SANITIZE_ADDRESS__)
    const pruebas::Medida m = pruebas::medir(dir, (dir / "millon.docx").string(), "millon.docx", 2);
    EXPECT_EQ(m.tipo, "error");
    EXPECT_LT(m.pico_kib, 64 << 10);
#endif
}

TEST_F(Declarados, UnDirectorioQueElLectorZipLeeriaDeMasSeRechaza) {
    // The ZIP reader reads the directory of every end record in the archive's tail: 100 of them
    // naming one directory of 10,000 entries took 10 s (2,900 of 100,000, an hour). With more than
    // one it reads every entry's local header too, keeping its extra fields: two end records and 200
    // local headers of 16,383 empty fields each (a 13 MB file) took 200 MB; 2,000 sharing one
    // header, 2 GB and 40 s from a 190 KB file. Each extra field is a record of its own: 490
    // directory entries of as many fields took 252 MiB, two at once 499 MiB. An archive as common
    // zippers write it (three fields per entry, ZIP64 end records) reads whole, and so does one
    // whose last part is a stored archive (an embedded workbook) with an end record of its own.
    const auto dir = entorno.temporal();
    const pruebas::ParteZip documento = pruebas::parte_guardada("<w:document><w:p><w:t>hola</w:t></w:p></w:document>");
    const pruebas::ParteZip letra = pruebas::parte_guardada("<w:hdr><w:p><w:t>h</w:t></w:p></w:hdr>");
    const auto nombre = [](std::uint64_t i) { return i == 0 ? std::string("word/document.xml") : "word/header" + std::to_string(i) + ".xml"; };
    const auto parte = [&](std::uint64_t i) -> const pruebas::ParteZip& { return i == 0 ? documento : letra; };
    pruebas::escribir_zip(dir / "libro.xlsx", 1, [](std::uint64_t) { return "xl/workbook.xml"; },
                          [&](std::uint64_t) -> const pruebas::ParteZip& { return letra; });
    std::string libro;
    {
        std::ifstream f(dir / "libro.xlsx", std::ios::binary);
        libro.assign(std::istreambuf_iterator<char>(f), {});
    }
    const pruebas::ParteZip embebido = pruebas::parte_guardada(libro);
    const auto con_embebido = [&](std::uint64_t i) -> const pruebas::ParteZip& { return i == 0 ? documento : embebido; };
    std::string vacios;
    for (int i = 0; i < 16383; ++i) vacios += le(0x7777, 2) + le(0, 2);
    const std::string habituales = le(0x5455, 2) + le(5, 2) + std::string(5, '\x01') + le(0x7875, 2) + le(11, 2) +
                                   std::string(11, '\x02') + le(0x0001, 2) + le(0, 2);
    struct Caso {
        std::string fichero;
        std::uint64_t partes;
        pruebas::DetallesZip detalles;
        std::string_view rechazo;  // empty: read whole
        std::function<const pruebas::ParteZip&(std::uint64_t)> parte;
        std::string esperado_parte;  // each part's text past the document's
        std::function<std::string(std::uint64_t)> nombre_parte;
    };
    const std::vector<Caso> casos = {
        {"cien_finales.docx", 10'000, {"", "", false, 100}, kDemasiadasEntradas, parte, "", nombre},
        {"dos_finales.docx", 200, {vacios, "", false, 2}, kVariosDirectorios, parte, "", nombre},
        {"dos_finales_zip64.docx", 3, {"", "", true, 2}, kVariosDirectorios, parte, "", nombre},
        {"campos.docx", 490, {"", vacios, false, 1}, kDemasiadasEntradas, parte, "", nombre},
        {"habituales.docx", 20'000, {habituales, habituales, true, 1}, "", parte, "h\n", nombre},
        {"embebido.docx", 1, {}, "", con_embebido, "",
         [](std::uint64_t i) { return i == 0 ? std::string("word/document.xml") : "word/embeddings/libro.xlsx"; }},
    };
    for (const auto& c : casos) {
        pruebas::escribir_zip(dir / c.fichero, c.partes + 1, c.nombre_parte, c.parte, c.detalles);
        const auto r = texto_docx((dir / c.fichero).string());
        if (c.rechazo.empty()) {
            ASSERT_TRUE(r) << c.fichero << ": " << r.error();
            std::string esperado = "hola\n";
            for (std::uint64_t i = 0; i < c.partes; ++i) esperado += c.esperado_parte;
            EXPECT_EQ(*r, esperado) << c.fichero;
        } else {
            EXPECT_EQ(r ? "leido" : r.error(), "no es un fichero Office valido: " + std::string(c.rechazo)) << c.fichero;
        }
    }
}

}  // namespace
}  // namespace quendra
