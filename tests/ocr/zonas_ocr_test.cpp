// Zone OCR with stand-in tools that log how they were run: pages rendered once per call, crops named
// by position, the area written back from its numbers, page numbers, segmentation modes, the
// extended canvas, every per-zone failure, the whole-call failures, and the page's values that must
// neither write a file nor pick the program run.

#include <gtest/gtest.h>

#include <filesystem>

#include "acciones/ocr/zonas_ocr.h"
#include "taller.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using Lista = std::vector<std::string>;

// A "PDF" whose pages the counter sees: twelve uncompressed page objects.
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
                                          {"a", "leido zona_4.png", ""},
                                          {"e", "leido zona_5.png", ""},
                                          {"f", "leido zona_6.png", ""}}));
    const std::string pdf = "pdf:" + documento.string();
    EXPECT_EQ(llamadas(), (Lista{
                              kPagina + pdf + "[2] W/pagina_3.png",
                              std::string(kRecorte) + "pagina_3.png[1500x150+250+300] W/zona_0.png",
                              tesseract(0, 6),
                              std::string(kRecorte) + "pagina_3.png[100x50+0+0] W/zona_1.png",
                              tesseract(1, 3),
                              kPagina + pdf + "[11] W/pagina_12.png",
                              std::string(kRecorte) + "pagina_12.png[10x10-5+7] W/zona_3.png",
                              tesseract(3, 3),
                              std::string(kRecorte) + "pagina_12.png[10x10+1+1] W/zona_4.png",
                              tesseract(4, 10),
                              kPagina + pdf + "[9] W/pagina_10.png",
                              std::string(kRecorte) + "pagina_10.png[10x10+0+0] W/zona_5.png",
                              tesseract(5, 1),
                              kPagina + pdf + "[0] W/pagina_1.png",
                              std::string(kRecorte) + "pagina_1.png[10x10+0+0] W/zona_6.png",
                              tesseract(6, 3),
                          }));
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
                              kPagina + ("png:" + imagen.string()) + " W/pagina_1.tiff",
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
                    "colorspace:auto-grayscale off pdf:" +
                        documento.string() + "[0] W/pagina_1.png");
}

}  // namespace
}  // namespace quendra
