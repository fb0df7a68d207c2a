// Zone OCR with stand-in tools that log how they were run: pages rendered once per call, crops named
// by position, the area written back from its numbers, page numbers, segmentation modes, the
// extended canvas, every per-zone failure, the whole-call failures, and the page's values that must
// neither write a file nor pick the program run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "acciones/lectura/admision.h"
#include "acciones/ocr/ejecutor.h"
#include "acciones/ocr/lineas.h"
#include "acciones/ocr/zonas_ocr.h"
#include "acciones/ocr_doc/documento.h"
#include "acciones/subir/ambito.h"
#include "taller.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using Lista = std::vector<std::string>;

// A "PDF" whose pages the stand-in pdfinfo counts: uncompressed page objects.
std::string pdf_con_arbol_de_paginas(int n) {
    std::string s = "%PDF-1.4\n";
    for (int i = 0; i < n; ++i) s += "<< /Type /Page >>\n";
    return s + "<< /Type /Pages >>\n";
}

constexpr const char* kPagina = "convert -density 300 -depth 8 -compress ZIP ";
constexpr const char* kRecorte = "convert -density 300 -depth 8 -compress ZIP W/";

class ZonasOcr : public pruebas::TallerOcr {
protected:
    ZonasOcr() {
        poner_convert();
        poner_tesseract();
        documento = entorno.raiz() / "doc.pdf";
        pruebas::escribir_fichero(documento, pdf_con_arbol_de_paginas(12));
    }
    std::expected<std::vector<TextoZona>, std::string> leer(const std::vector<ZonaOcr>& zonas, ConfigOcr config = {}) {
        return ocr_zonas(documento.string(), zonas, config);
    }
    std::string tesseract(int i, int psm) {
        return "tesseract W/zona_" + std::to_string(i) + ".png W/texto_" + std::to_string(i) + " -l eng+spa --psm " +
               std::to_string(psm);
    }
    fs::path documento;
};

TEST_F(ZonasOcr, CadaPaginaUnaVezYElRecorteEscritoDesdeSusNumeros) {
    const auto r = leer({
        {"a", " T1.500x150+250+300 ", 3, 6},
        {"b", "100x50+0+0", 3, 0},
        {"c", "200x300", 3, 6},
        {"d", "10x10+-5+7", 99999, 11},
        {"a", "TT10x10+1+1", 40, 10},
        {"e", "10x10+0+0", 99998, 1},
        {"f", "10x10+0+0", -1, 3},
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<TextoZona>{{"a", "leido zona_0.png", ""},
                                          {"b", "leido zona_1.png", ""},
                                          {"c", "", "recorte no valido"},
                                          {"d", "leido zona_3.png", ""},
                                          {"a", "", "el documento tiene 12 paginas y la zona pide la pagina 40"},
                                          {"e", "leido zona_5.png", ""},
                                          {"f", "leido zona_6.png", ""}}));
    // convert reads the document the call opened, never its name again.
    const std::string pdf = "pdf:DOC";
    EXPECT_EQ(llamadas(), (Lista{
                              kPagina + pdf + "[2] W/pagina_3.png",
                              std::string(kRecorte) + "pagina_3.png[1500x150+250+300] W/zona_0.png",
                              tesseract(0, 6),
                              std::string(kRecorte) + "pagina_3.png[100x50+0+0] W/zona_1.png",
                              tesseract(1, 3),
                              kPagina + pdf + "[11] W/pagina_12.png",
                              std::string(kRecorte) + "pagina_12.png[10x10-5+7] W/zona_3.png",
                              tesseract(3, 3),
                              kPagina + pdf + "[9] W/pagina_10.png",
                              std::string(kRecorte) + "pagina_10.png[10x10+0+0] W/zona_5.png",
                              tesseract(5, 1),
                              kPagina + pdf + "[0] W/pagina_1.png",
                              std::string(kRecorte) + "pagina_1.png[10x10+0+0] W/zona_6.png",
                              tesseract(6, 3),
                          }));
    // Every program ran in the call's own folder, never in ours.
    Lista donde;
    for (const auto& l : llamadas()) donde.push_back(l.substr(0, l.find(' ')) + " W/");
    EXPECT_EQ(carpetas_de_las_llamadas(), donde);
    EXPECT_EQ(carpetas_restantes(), Lista{});
}

TEST_F(ZonasOcr, ImagenComoPaginaUnicaConLienzoDeLaPagina) {
    const auto imagen = entorno.raiz() / "-escaneo.png";  // a name that would pass for an option
    fs::copy_file(pruebas::fixture_ocr("nino.png"), imagen);
    ConfigOcr config;
    config.ext = "TIFF";
    config.extender_area = true;
    config.tesseract_ver = "3.02";
    fs::create_directories(herramientas() / "tess" / "tessdata");
    const auto r = ocr_zonas(imagen.string(), {{"x", "10x20+1+2", 7, 4}}, config);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<TextoZona>{{"x", "leido zona_0.tiff", ""}}));
    EXPECT_EQ(llamadas(), (Lista{
                              std::string(kPagina) + "png:DOC W/pagina_1.tiff",
                              "convert W/pagina_1.tiff -format %wx%h info:",
                              "convert W/pagina_1.tiff -crop 10x20+1+2 +repage -gravity center -background white "
                              "-extent 100x200 W/zona_0.tiff",
                              "tesseract W/zona_0.tiff W/texto_0 -l eng+spa -psm 4",
                          }));

    // A size question that fails or answers without an "x" brings in the default canvas; it is
    // asked again for every zone.
    fs::remove(registro());
    poner_convert("for a; do ultimo=$a; done\n"
                  "case \"$ultimo\" in info:) echo 'sin medida' ;; *) : > \"$ultimo\" ;; esac");
    config.tesseract_ver.reset();
    const auto s = ocr_zonas(imagen.string(), {{"x", "1x1+0+0", 1, 3}, {"y", "2x2+0+0", 1, 3}}, config);
    ASSERT_TRUE(s) << s.error();
    const auto l = llamadas();
    ASSERT_EQ(l.size(), 7u);
    EXPECT_EQ(l[2], "convert W/pagina_1.tiff -crop 1x1+0+0 +repage -gravity center -background white "
                    "-extent 2480x3508 W/zona_0.tiff");
    EXPECT_EQ(l[4], "convert W/pagina_1.tiff -format %wx%h info:");
    // The language data beside the program goes with the default version.
    EXPECT_EQ(l[3], "tesseract W/zona_0.tiff W/texto_0 -l eng+spa --psm 3 --tessdata-dir " +
                        (herramientas() / "tess" / "tessdata").string());
}

TEST_F(ZonasOcr, FallosDeUnaZonaNoParanLasDemas) {
    poner_convert("for a; do ultimo=$a; done\n"
                  "case \"$ultimo\" in\n"
                  "  */pagina_2.png|*/zona_3.png) ;;\n"
                  "  */pagina_4.png) printf 'sin Ghostscript\\nsegunda\\n' >&2; exit 1 ;;\n"
                  "  *) : > \"$ultimo\" ;;\n"
                  "esac");
    poner_tesseract("case \"$1\" in\n"
                    "  */zona_0.png) echo parcial > \"$2.txt\"; echo 'aviso' >&2; exit 1 ;;\n"
                    "  */zona_1.png) echo 'sin idioma spa' >&2; exit 1 ;;\n"
                    "  */zona_2.png) ;;\n"
                    "esac");
    const auto r = leer({
        {"0", "1x1+0+0", 1, 3},
        {"1", "1x1+0+0", 1, 3},
        {"2", "1x1+0+0", 1, 3},
        {"3", "1x1+0+0", 1, 3},
        {"4", "1x1+0+0", 2, 3},
        {"5", "1x1+0+0", 4, 3},
        {"6", "1x1+0+0", 4, 3},
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<TextoZona>{{"0", "parcial", ""},
                                          {"1", "", "sin idioma spa"},
                                          {"2", "", "Tesseract no genero texto"},
                                          {"3", "", "ImageMagick no genero el recorte"},
                                          {"4", "", "ImageMagick no genero la imagen de la pagina"},
                                          {"5", "", "sin Ghostscript"},
                                          {"6", "", "sin Ghostscript"}}));
    // A page that failed is not rendered again for the next zone on it: that zone gets its error.
    std::size_t paginas_4 = 0;
    for (const auto& l : llamadas()) paginas_4 += l.ends_with("W/pagina_4.png") ? 1 : 0;
    EXPECT_EQ(paginas_4, 1u);
    EXPECT_EQ(carpetas_restantes(), Lista{});
}

// Tesseract opens its text file before it reads: a run that failed and left it empty or blank is an
// error (its error output's first line, or the program and how it ended), never a zone read as
// empty; a run that wrote text keeps it, and an empty text is the answer of a run that succeeded.
TEST_F(ZonasOcr, UnaCorridaFallidaSinTextoEsUnError) {
    const std::string tesseract = (herramientas() / "tess" / "tesseract").string();
    const std::pair<std::string, TextoZona> casos[] = {
        {": > \"$2.txt\"; kill -11 $$", {"z", "", tesseract + " termino con error (senal 11)"}},
        {": > \"$2.txt\"; exit 1", {"z", "", tesseract + " termino con error"}},
        {"printf ' \\n\\f' > \"$2.txt\"; echo 'Error in pixReadMemBmp: cannot read compressed BMP files' >&2; "
         "echo 'Error during processing.' >&2; exit 1",
         {"z", "", "Error in pixReadMemBmp: cannot read compressed BMP files"}},
        {": > \"$2.txt\"; echo 'Error in pixCreate: pixdata_malloc fail for data' >&2; exit 1",
         {"z", "", fallo_sin_memoria(tesseract)}},
        {"echo parcial > \"$2.txt\"; kill -9 $$", {"z", "parcial", ""}},
        {"printf '\\f' > \"$2.txt\"", {"z", "", ""}},
        {"exit 0", {"z", "", "Tesseract no genero texto"}},
    };
    for (const auto& [cuerpo, esperado] : casos) {
        poner_tesseract(cuerpo);
        EXPECT_EQ(leer({{"z", "1x1+0+0", 1, 3}}), (std::vector<TextoZona>{esperado})) << cuerpo;
    }
    EXPECT_EQ(carpetas_restantes(), Lista{});
}

// Each crop goes once Tesseract has read it, each page image once no later zone is on its page, and
// Tesseract's text once read: what each Tesseract run finds in the call's folder.
TEST_F(ZonasOcr, RecortesYPaginasSeBorranEnCuantoSobran) {
    poner_tesseract("l=$(/bin/ls | grep -v programas | tr '\\n' ' '); printf '%s' \"$l\" > \"$2.txt\"");
    const auto r = leer({
        {"a", "1x1+0+0", 1, 3},
        {"b", "1x1+0+0", 2, 3},
        {"c", "no", 3, 3},  // reads no page: page 3 is never made
        {"d", "1x1+0+0", 1, 3},
        {"e", "1x1+0+0", 2, 3},
        {"f", "1x1+0+0", 4, 3},
    });
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> vistos;
    for (const auto& z : *r) vistos.push_back(z.texto + z.error);
    EXPECT_EQ(vistos, (Lista{
                          "pagina_1.png zona_0.png ",
                          "pagina_1.png pagina_2.png zona_1.png ",
                          "recorte no valido",
                          "pagina_1.png pagina_2.png zona_3.png ",
                          "pagina_2.png zona_4.png ",
                          "pagina_4.png zona_5.png ",
                      }));
    EXPECT_EQ(carpetas_restantes(), Lista{});
}

// The resident size of this process, in KiB.
long residente_kib() {
    std::ifstream estado("/proc/self/status");
    for (std::string linea; std::getline(estado, linea);) {
        if (linea.starts_with("VmRSS:")) return std::stol(linea.substr(6));
    }
    return -1;
}

// A large document is read through, never held while its pages and zones are read: two calls at
// once (the reading turns) of the largest document would otherwise hold 800 MiB. The stand-in
// convert notes this process's resident size while it runs; the document's last page object lies
// past its 256 MiB of blanks, where the stand-in pdfinfo counts it (page 2 is convert's index 1).
TEST_F(ZonasOcr, UnDocumentoGrandeNoSeRetieneMientrasSeLee) {
    const auto medida = entorno.raiz() / "medida.txt";
    poner_convert("for a; do ultimo=$a; done\n"
                  "/bin/grep VmRSS /proc/$PPID/status | /usr/bin/tr -dc 0-9 >> " + medida.string() + "; echo >> " +
                  medida.string() + "\n"
                  "case \"$ultimo\" in info:) echo 100x200 ;; *) : > \"$ultimo\" ;; esac");
    {
        std::ofstream f(documento, std::ios::binary | std::ios::trunc);
        f << "%PDF-1.4\n<< /Type /Page >>\n";
    }
    fs::resize_file(documento, std::uintmax_t{256} << 20);
    std::ofstream(documento, std::ios::binary | std::ios::app) << "<< /Type /Page >>\n";
    const auto propio = entorno.raiz() / "propio";
    fs::create_directories(propio);

    const std::vector<std::pair<std::string, std::function<std::string()>>> lecturas = {
        {"zonas", [&] {
             const auto r = leer({{"z", "1x1+0+0", 99999, 3}});
             return r ? r->at(0).texto + r->at(0).error : r.error();
         }},
        {"documento entero", [&] {
             const auto r = ocr_documento_bloqueante(documento, "I", 2, {}, propio, {}, {});
             return r ? std::to_string(r->total) + " paginas, " + r->paginas.at(0) : r.error();
         }},
    };
    for (const auto& [nombre, leer_todo] : lecturas) {
        fs::remove(medida);
        fs::remove(registro());
        const long antes = residente_kib();
        const std::string leido = leer_todo();
        EXPECT_NE(leido.find("leido "), std::string::npos) << nombre << ": " << leido;
        EXPECT_TRUE(std::ranges::any_of(llamadas(), [](const std::string& l) { return l.find("[1] ") != l.npos; }))
            << nombre;
        std::ifstream f(medida);
        long mayor = 0;
        for (long kib = 0; f >> kib;) mayor = std::max(mayor, kib);
        ASSERT_GT(mayor, 0) << nombre;
        EXPECT_LT(mayor - antes, 64 << 10) << nombre << ": " << (mayor - antes) / 1024 << " MiB more while reading";
    }
}

// Every program of the call runs with the room its folder has left as the largest file it may write,
// the call's bound less what the folder holds.
TEST_F(ZonasOcr, LosProgramasNoEscribenMasQueLoQueCabeEnLaCarpeta) {
    poner_convert("for a; do ultimo=$a; done\n"
                  "case \"$ultimo\" in */zona_*) ulimit -f > \"$ultimo\" ;; *) : > \"$ultimo\" ;; esac");
    poner_tesseract("{ /bin/cat \"$1\"; ulimit -f; } | tr '\\n' ' ' > \"$2.txt\"");
    const auto r = leer({{"z", "1x1+0+0", 1, 3}});
    ASSERT_TRUE(r) << r.error();
    std::istringstream bloques(r->at(0).texto);
    std::uint64_t en_convert = 0, en_tesseract = 0;
    ASSERT_TRUE(bloques >> en_convert >> en_tesseract) << r->at(0).texto << r->at(0).error;
    // In blocks of 512 bytes, as the shell counts them; the folder holds a few small files besides.
    for (const auto n : {en_convert, en_tesseract}) {
        EXPECT_LE(n * 512, kLimiteTemporalesLectura);
        EXPECT_GE(n * 512, kLimiteTemporalesLectura - (64 << 10));
    }
}

// A PDF page whose image, at the density Ghostscript would render it at (the dpi, or the last
// -density or +density of the page's settings), passes what our policy lets one image be is refused
// before Ghostscript runs, with its size; its size comes from Poppler's pdfinfo beside pdftotext.
TEST_F(ZonasOcr, PaginasDemasiadoGrandesNoLleganAGhostscript) {
    const auto caja = entorno.raiz() / "caja.txt";
    const auto pdftotext = poner_registrado("pdftotext", "exit 0");
    poner_registrado("pdfinfo", "read w h < '" + caja.string() +
                                    "'\nprintf 'Pages: 12\\nPage %5s MediaBox:     0.00     0.00 %8s %8s\\n' \"$2\" \"$w\" \"$h\"");
    entorno.poner("QEB_PDFTOTEXT_POPPLER", pdftotext.string());
    auto con = [](std::optional<std::uint32_t> dpi, std::optional<std::string> previos,
                  std::optional<std::string> posteriores) {
        ConfigOcr c;
        c.dpi = dpi;
        c.img_ocr = std::move(previos);
        c.param_ocr = std::move(posteriores);
        return c;
    };
    const std::string pasa = " y su imagen pasa de lo que admite ImageMagick (16000 pixeles de lado y 128 megapixeles)";
    struct Caso {
        std::string caja;
        ConfigOcr config;
        std::optional<std::string> rechazo;  // none: rendered
    };
    const Caso casos[] = {
        {"14400 14400", {}, "la pagina mide 14400x14400 puntos (60000x60000 pixeles a 300 dpi)" + pasa},
        {"595.28 841.89", con(600, {}, {}), std::nullopt},
        // Each side within the bound, the whole past it.
        {"3000 3000", {}, "la pagina mide 3000x3000 puntos (12500x12500 pixeles a 300 dpi)" + pasa},
        {"10000 10000", con(300, "-density 72", {}), std::nullopt},
        {"10000 10000", con(72, {}, "-density 300"), "la pagina mide 10000x10000 puntos (41667x41667 pixeles a 300 dpi)" + pasa},
        {"10000 10000", con(300, {}, "+density"), std::nullopt},
        {"1000 10000", con(300, "-Density 100x400", {}), "la pagina mide 1000x10000 puntos (1389x55556 pixeles a 100x400 dpi)" + pasa},
    };
    for (const auto& c : casos) {
        fs::remove(registro());
        pruebas::escribir_fichero(caja, c.caja + "\n");
        const auto r = leer({{"z", "1x1+0+0", 3, 3}}, c.config);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->at(0).error, c.rechazo.value_or("")) << c.caja;
        const auto l = llamadas();
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l[0], "pdfinfo DOC");  // the count of pages, by the same program
        EXPECT_EQ(l[1], "pdfinfo -f 3 -l 3 -box DOC");
        EXPECT_EQ(l.size(), c.rechazo ? 2u : 5u) << c.caja;
    }
    // A size pdfinfo cannot tell refuses nothing.
    pruebas::escribir_fichero(caja, "\n");
    fs::remove(registro());
    EXPECT_EQ(leer({{"z", "1x1+0+0", 3, 3}}), (std::vector<TextoZona>{{"z", "leido zona_0.png", ""}}));
    EXPECT_EQ(carpetas_restantes(), Lista{});
}

TEST_F(ZonasOcr, FallosDeLaLlamada) {
    const auto carpeta = entorno.raiz() / "carpeta.pdf";
    fs::create_directories(carpeta);
    const auto texto = entorno.raiz() / "nota.svg";
    pruebas::escribir_fichero(texto, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    const ZonaOcr z{"z", "1x1+0+0", 1, 3};
    struct Caso {
        std::string ruta;
        std::vector<ZonaOcr> zonas;
        std::string error;
    };
    const Caso casos[] = {
        {carpeta.string(), {z}, "el documento no existe"},
        {(entorno.raiz() / "falta.pdf").string(), {z}, "el documento no existe"},
        {documento.string(), {}, "numero de zonas no valido"},
        {documento.string(), std::vector<ZonaOcr>(401, z), "numero de zonas no valido"},
        {texto.string(), {z}, "formato de imagen no admitido"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(ocr_zonas(c.ruta, c.zonas, {}), std::unexpected(c.error)) << c.error;
    }
    EXPECT_EQ(llamadas(), Lista{});

    entorno.poner("QEB_TESSERACT_DIR", std::nullopt);
    EXPECT_EQ(leer({z}), std::unexpected(std::string("no se encuentra Tesseract")));
    entorno.poner("QEB_IMAGEMAGICK", std::nullopt);
    EXPECT_EQ(leer({z}), std::unexpected(std::string("no se encuentra ImageMagick (convert)")));
    EXPECT_EQ(carpetas_restantes(), Lista{});
    EXPECT_EQ(llamadas(), Lista{});
}

TEST_F(ZonasOcr, ValoresDeLaPaginaNiEscribenNiEligenPrograma) {
    // The program a version climbing out of the tools folder would reach.
    const auto aplicacion = entorno.config() / "com.quendra.desktop";
    fs::create_directories(aplicacion / "herramientas" / "ImageMagick");
    pruebas::escribir_guion(aplicacion / "trampa" / "convert", "echo trampa >> '" + registro().string() + "'");
    const auto escrito = entorno.raiz() / "escrito.png";
    pruebas::escribir_fichero(entorno.raiz() / "args", "-write " + escrito.string());
    auto con = [](auto campo, std::string valor) {
        ConfigOcr c;
        c.*campo = std::move(valor);
        return c;
    };
    const std::pair<ConfigOcr, std::string> casos[] = {
        {con(&ConfigOcr::img_ocr, "-write " + escrito.string()), "argumento de ImageMagick no admitido: -write"},
        {con(&ConfigOcr::param_ocr, "@" + (entorno.raiz() / "args").string()),
         "argumento de ImageMagick no admitido: @" + (entorno.raiz() / "args").string()},
        {con(&ConfigOcr::imagemagick_ver, "../../trampa"), "version de ImageMagick no valida"},
        // Another local image drawn into the page would be read into the answer.
        {con(&ConfigOcr::img_ocr, "-draw \"image over 0,0 0,0 '" + escrito.string() + "'\""),
         "argumento de ImageMagick no admitido: -draw"},
        // The extension names convert's output coder: "show" and "win" start a viewer, "launch" an
        // editor, "trace" another program.
        {con(&ConfigOcr::ext, "show"), "extension no valida"},
        {con(&ConfigOcr::ext, "Win"), "extension no valida"},
        {con(&ConfigOcr::ext, "launch"), "extension no valida"},
        {con(&ConfigOcr::ext, "trace"), "extension no valida"},
    };
    for (const auto& [config, error] : casos) {
        EXPECT_EQ(leer({{"z", "1x1+0+0", 1, 3}}, config), std::unexpected(error)) << error;
    }
    entorno.poner("QEB_IMAGEMAGICK", std::nullopt);
    EXPECT_EQ(leer({{"z", "1x1+0+0", 1, 3}}, con(&ConfigOcr::imagemagick_ver, "../../trampa")),
              std::unexpected(std::string("version de ImageMagick no valida")));
    EXPECT_EQ(llamadas(), Lista{});
    EXPECT_FALSE(fs::exists(escrito));
    EXPECT_EQ(carpetas_restantes(), Lista{});
}

// What grows past any bound is refused before a program runs: a -crop that cuts the page into tiles
// (one image each, millions for "1x1"), and a density past 600 dpi, where an A4 page no longer fits.
TEST_F(ZonasOcr, TeselasYDensidadesDesmedidasNoLleganAConvert) {
    const std::string no = "argumento de ImageMagick no admitido: ";
    std::vector<std::pair<ConfigOcr, std::string>> casos;
    for (const std::string crop : {"1x1", "2480x3508@", "100x100", "2x2@+0+0"}) {
        ConfigOcr previos;
        previos.img_ocr = "-crop " + crop;
        casos.emplace_back(previos, no + crop);
        ConfigOcr posteriores;
        posteriores.param_ocr = "-crop " + crop + " +repage";
        casos.emplace_back(posteriores, no + crop);
    }
    for (const std::uint32_t dpi : {601u, 1200u}) {
        ConfigOcr c;
        c.dpi = dpi;
        casos.emplace_back(c, "dpi no valido");
        ConfigOcr d;
        d.param_ocr = "-resample " + std::to_string(dpi);
        casos.emplace_back(d, no + std::to_string(dpi));
        ConfigOcr e;
        e.img_ocr = "-density 300x" + std::to_string(dpi);
        casos.emplace_back(e, no + "300x" + std::to_string(dpi));
    }
    for (const auto& [config, error] : casos) {
        EXPECT_EQ(leer({{"z", "1x1+0+0", 1, 3}}, config), std::unexpected(error)) << error;
    }
    EXPECT_EQ(llamadas(), Lista{});
    EXPECT_EQ(carpetas_restantes(), Lista{});

    // One region with its offset is a crop like the zone's own.
    ConfigOcr region;
    region.dpi = 600;
    region.param_ocr = "-crop 50%x50%+0+0 +repage";
    const auto r = leer({{"z", "1x1+0+0", 1, 3}}, region);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at(0).error, "");
}

// A run stopped by the memory limit is that zone's error, said so; a page image that did not fit
// names the page's size, asked of convert at 72 dpi (a PDF page in points, and in pixels at the dpi).
TEST_F(ZonasOcr, SinMemoriaYPaginasQueNoCabenSonErroresDeSuZona) {
    const auto pasa = "case \"$*\" in *-ping*) echo 1684x2384; exit 0 ;; esac\n";
    struct Caso {
        std::string convert;
        std::string tesseract;
        std::string error;
    };
    const std::string convert = (herramientas() / "convert").string();
    const Caso casos[] = {
        {std::string(pasa) + "case \"$*\" in *pdf:*) echo 'convert: cache resources exhausted `x' >&2; "
                             "exit 1 ;; esac\n" + kConvertNormal,
         kTesseractNormal,
         "la pagina mide 1684x2384 puntos (14033x19867 pixeles a 600 dpi) y su imagen no cabe en los limites de "
         "memoria: convert: cache resources exhausted `x"},
        {std::string(pasa) + "case \"$*\" in *pdf:*) echo 'convert: MemoryAllocationFailed `Cannot "
                             "allocate memory' >&2; exit 1 ;; esac\n" + kConvertNormal,
         kTesseractNormal,
         "la pagina mide 1684x2384 puntos (14033x19867 pixeles a 600 dpi) y su imagen no cabe en los limites de "
         "memoria: " + convert + " se quedo sin memoria (limite de 1024 MiB)"},
        // The crop is no page: its failure stays as it was.
        {"case \"$*\" in *zona_*) echo 'convert: memory allocation failed' >&2; exit 1 ;; esac\n" +
             std::string(kConvertNormal),
         kTesseractNormal, convert + " se quedo sin memoria (limite de 1024 MiB)"},
        // Tesseract opens its text file first: the empty file of a run that aborted is no text.
        {kConvertNormal,
         ": > \"$2.txt\"; echo \"terminate called after throwing an instance of 'std::bad_alloc'\" >&2; kill -6 $$",
         "T se quedo sin memoria (limite de 1024 MiB)"},
    };
    for (const auto& c : casos) {
        poner_convert(c.convert);
        poner_tesseract(c.tesseract);
        ConfigOcr config;
        config.dpi = 600;
        const auto r = leer({{"z", "1x1+0+0", 1, 3}}, config);
        ASSERT_TRUE(r) << r.error();
        auto esperado = c.error;
        if (esperado.starts_with("T ")) {
            esperado = (herramientas() / "tess" / "tesseract").string() + esperado.substr(1);
        }
        EXPECT_EQ(r->at(0).error, esperado);
        EXPECT_EQ(r->at(0).texto, "");
    }
}

TEST_F(ZonasOcr, AjustesDeImageMagickQueParecenCodersYVersionVacia) {
    // An empty version takes the unversioned folder of the tools folder.
    entorno.poner("QEB_IMAGEMAGICK", std::nullopt);
    const auto sin_version = entorno.config() / "com.quendra.desktop" / "herramientas" / "ImageMagick" / "convert";
    fs::create_directories(sin_version.parent_path());
    fs::copy_file(herramientas() / "convert", sin_version);
    ConfigOcr config;
    config.imagemagick_ver = "";
    config.img_ocr = "-sampling-factor 4:2:0";
    config.param_ocr = "-set colorspace:auto-grayscale off";
    const auto r = leer({{"z", "10x10+0+0", 1, 3}}, config);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<TextoZona>{{"z", "leido zona_0.png", ""}}));
    const auto l = llamadas();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], "convert -density 300 -sampling-factor 4:2:0 -depth 8 -compress ZIP -set "
                    "colorspace:auto-grayscale off pdf:DOC[0] W/pagina_1.png");
}

// What a page's settings send to convert. Each setting of the table would read a file into the
// answer, echo one back or tell the page whether one exists: refused before any program runs. The
// admitted ones reach convert in the call's own folder, and no argument convert would take for a file
// list (an "@" after blanks, or anywhere but at a geometry's end) ever reaches it.
TEST_F(ZonasOcr, AjustesQueLeenUnFicheroNoLleganAConvert) {
    // The stand-in also logs every argument with an "@" that is not an area flag.
    poner_convert("for a; do case \"$a\" in *[0-9]@) ;; *@*) echo \"ARROBA $a\" >> '" + registro().string() +
                  "' ;; esac; done\n" + kConvertNormal);
    struct Caso {
        std::optional<std::string> ConfigOcr::*campo;
        std::string ajustes;
        std::optional<std::string> rechazado;  // none: admitted, and then it reaches convert as `ajustes`
    };
    const Caso casos[] = {
        {&ConfigOcr::param_ocr, R"(-set comment " @.netrc" -set profile "%c")", " @.netrc"},
        {&ConfigOcr::param_ocr, R"(-set comment "@.netrc")", "@.netrc"},
        {&ConfigOcr::param_ocr, "-set comment \"\t@.netrc\"", "\t@.netrc"},
        {&ConfigOcr::param_ocr, R"(-set comment "ana@example.org")", "ana@example.org"},
        {&ConfigOcr::param_ocr, R"(-set comment "%c")", "%c"},
        {&ConfigOcr::param_ocr, R"(-set profile .netrc)", "profile"},
        {&ConfigOcr::param_ocr, R"(-set comment "fin ")", "fin "},
        {&ConfigOcr::param_ocr, "-set comment \"dos\nlineas\"", "dos\nlineas"},
        {&ConfigOcr::param_ocr, R"(-define jpeg:q-table=@.netrc)", "jpeg:q-table=@.netrc"},
        {&ConfigOcr::param_ocr, R"(-define "jpeg:q-table= .netrc")", "jpeg:q-table= .netrc"},
        {&ConfigOcr::param_ocr, R"(-set option:jpeg:q-table " .netrc")", " .netrc"},
        {&ConfigOcr::param_ocr, R"(-set option:delegate:gs x)", "option:delegate:gs"},
        {&ConfigOcr::img_ocr, R"(-resize @2000000)", "@2000000"},
        {&ConfigOcr::img_ocr, R"(-resize " 50%")", " 50%"},
        {&ConfigOcr::img_ocr, R"(-resize 2000000@)", std::nullopt},
        {&ConfigOcr::param_ocr, R"(-set comment "hola mundo")", std::nullopt},
        {&ConfigOcr::param_ocr, R"(-define png:compression-level=9 -set option:png:exclude-chunk date)", std::nullopt},
    };
    for (const auto& c : casos) {
        fs::remove(registro());
        fs::remove(registro_carpetas());
        ConfigOcr config;
        config.*c.campo = c.ajustes;
        const auto r = leer({{"z", "1x1+0+0", 1, 3}}, config);
        if (c.rechazado) {
            EXPECT_EQ(r, std::unexpected("argumento de ImageMagick no admitido: " + *c.rechazado)) << c.ajustes;
            EXPECT_EQ(llamadas(), Lista{}) << c.ajustes;
            continue;
        }
        ASSERT_TRUE(r) << c.ajustes << ": " << r.error();
        EXPECT_EQ(*r, (std::vector<TextoZona>{{"z", "leido zona_0.png", ""}})) << c.ajustes;
        const auto l = llamadas();
        for (const auto& linea : l) EXPECT_FALSE(linea.starts_with("ARROBA")) << linea;
        ASSERT_EQ(l.size(), 3u) << c.ajustes;
        std::string llegan;
        for (const auto& a : partir_parametros(c.ajustes)) llegan += " " + a;
        EXPECT_NE(l[0].find(llegan + " "), std::string::npos) << l[0];
        EXPECT_EQ(carpetas_de_las_llamadas(), (Lista{"convert W/", "convert W/", "tesseract W/"})) << c.ajustes;
    }
    EXPECT_EQ(carpetas_restantes(), Lista{});
}

// Every convert run gets our policy's folder and a PATH of its own that holds only Ghostscript; when
// our policy cannot be put in place, no convert runs and each zone says why.
TEST_F(ZonasOcr, ConvertConNuestraPoliticaYSoloGhostscriptEnSuPath) {
    poner_convert("echo \"ENTORNO $PATH $MAGICK_CONFIGURE_PATH $(/bin/ls -A \"$PATH\")\" >> '" + registro().string() +
                  "'\n" + kConvertNormal);
    const auto gs = entorno.raiz() / "gs";
    pruebas::escribir_guion(gs / "gs", "exit 0");
    entorno.poner("QEB_GS_DIR", gs.string());
    const auto politica = entorno.config() / "com.quendra.desktop" / "imagemagick";
    ConfigOcr config;
    config.extender_area = true;
    const auto r = leer({{"z", "1x1+0+0", 1, 3}}, config);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<TextoZona>{{"z", "leido zona_0.png", ""}}));
    const auto entorno_convert = "ENTORNO W/programas " + politica.string() + " gs";
    EXPECT_EQ(llamadas(), (Lista{
                              kPagina + std::string("pdf:DOC[0] W/pagina_1.png"),
                              entorno_convert,
                              "convert W/pagina_1.png -format %wx%h info:",
                              entorno_convert,
                              "convert W/pagina_1.png -crop 1x1+0+0 +repage -gravity center -background white "
                              "-extent 100x200 W/zona_0.png",
                              entorno_convert,
                              tesseract(0, 3),
                          }));

    fs::remove(registro());
    fs::remove_all(politica);
    pruebas::escribir_fichero(politica, "no es una carpeta");
    const auto s = leer({{"z", "1x1+0+0", 1, 3}, {"y", "1x1+0+0", 2, 3}});
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->size(), 2u);
    for (const auto& z : *s) {
        EXPECT_TRUE(z.error.starts_with("no se pudo poner la politica de ImageMagick en " +
                                        (politica / "policy.xml").string() + ": "))
            << z.error;
    }
    EXPECT_EQ(llamadas(), Lista{});
    EXPECT_EQ(carpetas_restantes(), Lista{});
}

// The document the page named is opened once, after its check, and convert reads that open file: a
// link put in its place after the check is refused, and one put there once it is open changes nothing.
TEST_F(ZonasOcr, ConvertLeeElDocumentoAbierto) {
    const auto raiz = fs::canonical(entorno.raiz());
    pruebas::escribir_fichero(raiz / "entregada" / "doc.png", "\x89PNG\r\n\x1a\nENTREGADA");
    pruebas::escribir_fichero(raiz / "privada" / "secreto.png", "\x89PNG\r\n\x1a\nSECRETO");
    auto poner_enlace = [&raiz] {
        fs::create_symlink(raiz / "privada" / "secreto.png", raiz / "entregada" / "enlace");
        fs::rename(raiz / "entregada" / "enlace", raiz / "entregada" / "doc.png");
    };
    // The page image is the input's bytes, the crop the page image's, and the text its capitals.
    poner_convert("for a; do entrada=$ultimo; ultimo=$a; done\n"
                  "case \"$entrada\" in png:*) /bin/cat \"${entrada#png:}\" > \"$ultimo\" ;; *) /bin/cat \"${entrada%%[*}\" > \"$ultimo\" ;; "
                  "esac");
    poner_tesseract("tr -cd 'A-Z' < \"$1\" > \"$2.txt\"");
    AmbitoFicheros ambito;
    ambito.anadir(raiz / "entregada", true);
    AdmisionDocumentos admision;
    admision.ambito = [&ambito](const fs::path& p) { return ambito.admite(p); };
    admision.tras_comprobar = poner_enlace;
    const std::string pedida = (raiz / "entregada" / "doc.png").string();
    EXPECT_EQ(admitir_documento(pedida, admision), std::unexpected(std::string("el documento no existe")));

    fs::remove(raiz / "entregada" / "doc.png");
    pruebas::escribir_fichero(raiz / "entregada" / "doc.png", "\x89PNG\r\n\x1a\nENTREGADA");
    admision.tras_comprobar = nullptr;
    const auto documento = admitir_documento(pedida, admision);
    ASSERT_TRUE(documento) << documento.error();
    poner_enlace();
    EXPECT_EQ(ocr_zonas(*documento, {{"z", "1x1+0+0", 1, 3}}, {}), (std::vector<TextoZona>{{"z", "PNGENTREGADA", ""}}));
    EXPECT_EQ(llamadas().front(), std::string(kPagina) + "png:DOC W/pagina_1.png");
}

}  // namespace
}  // namespace quendra
