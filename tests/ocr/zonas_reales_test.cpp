// Zone OCR with the real programs: an image-only PDF read through a convert that rasterises PDF pages
// with the Ghostscript it finds on its PATH (a logging one, from QEB_GS_DIR), the system's own
// convert refusing PDF input by its security policy, and Spanish read with its language data.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "acciones/ocr/zonas_ocr.h"
#include "acciones/ocr_doc/documento.h"
#include "herramientas/pdf_prueba.h"
#include "taller.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

// Renders "pdf:<file>[N]" inputs with "gs" from PATH; anything else goes to the system's convert.
constexpr const char* kConvertConGs = R"(densidad=72; entrada=; salida=; previo=
for a; do
  [ "$previo" = -density ] && densidad=$a
  case "$a" in pdf:*\]) entrada=$a ;; esac
  previo=$a; salida=$a
done
if [ -n "$entrada" ]; then
  ruta=${entrada#pdf:}; indice=${ruta##*[}; indice=${indice%]}; ruta=${ruta%[*}
  pagina=$((indice + 1))
  exec gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r"$densidad" -dFirstPage=$pagina -dLastPage=$pagina \
    -sOutputFile="$salida" "$ruta"
fi
exec /usr/bin/convert "$@")";

class ZonasReales : public pruebas::TallerOcr {
protected:
    ZonasReales() { usar_sistema(); }
};

TEST_F(ZonasReales, PdfSoloImagenConGhostscriptDeLaVariablePrimeroEnElPath) {
    poner_convert(kConvertConGs);
    const auto gs = entorno.raiz() / "gs-propio";
    const auto uso = entorno.raiz() / "gs-uso.txt";
    pruebas::escribir_guion(gs / "gs", "echo \"$@\" >> '" + uso.string() + "'\nexec /usr/bin/gs \"$@\"");
    entorno.poner("QEB_GS_DIR", gs.string());
    // The page is 2400x600 at 300 dpi; "2.400" is 2400 for the page, and so it must reach ImageMagick.
    const auto r = ocr_zonas(pruebas::fixture_ocr("solo_imagen.pdf").string(), {{"z", "T2.400x600+0+0", 1, 3}}, {});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].error, "");
    EXPECT_EQ((*r)[0].texto, "LECTURA ZONAL");
    std::ifstream f(uso);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_NE(s.str().find("-r300 -dFirstPage=1 -dLastPage=1"), std::string::npos) << s.str();
}

TEST_F(ZonasReales, ElConvertDelSistemaRechazaPdfPorSuPolitica) {
    std::ifstream politica("/etc/ImageMagick-6/policy.xml");
    std::stringstream p;
    p << politica.rdbuf();
    if (p.str().find(R"(<policy domain="coder" rights="none" pattern="PDF" />)") == std::string::npos) {
        GTEST_SKIP() << "this machine's ImageMagick policy reads PDF";
    }
    const auto r = ocr_zonas(pruebas::fixture_ocr("solo_imagen.pdf").string(), {{"z", "10x10+0+0", 1, 3}}, {});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].texto, "");
    EXPECT_TRUE((*r)[0].error.starts_with("convert"));
    EXPECT_NE((*r)[0].error.find(": attempt to perform an operation not allowed by the security policy `PDF'"),
              std::string::npos)
        << (*r)[0].error;
    EXPECT_EQ((*r)[0].error.find('\n'), std::string::npos);
}

TEST_F(ZonasReales, EspanolConSuIdioma) {
    ConfigOcr config;
    config.idioma = "spa";
    const auto r = ocr_zonas(pruebas::fixture_ocr("nino.png").string(), {{"n", "600x200+0+0", 1, 8}}, config);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<TextoZona>{{"n", "niño", ""}}));
}

// With the real convert, the output coder an extension names can start another program: logging
// stand-ins first on PATH show that none of them, and no convert either, is ever started.
TEST_F(ZonasReales, ExtensionesQueArrancanProgramasNoArrancanNada) {
    const auto falsos = entorno.raiz() / "falsos";
    for (const char* programa : {"display", "gimp", "potrace", "xdg-open", "magick", "convert"}) {
        pruebas::escribir_guion(falsos / programa, std::string("echo ") + programa + " \"$@\" >> '" +
                                                       registro().string() + "'");
    }
    const char* path = std::getenv("PATH");
    entorno.poner("PATH", falsos.string() + ":" + (path ? path : "/usr/bin:/bin"));
    for (const char* ext : {"show", "win", "launch", "trace"}) {
        ConfigOcr config;
        config.ext = ext;
        EXPECT_EQ(ocr_zonas(pruebas::fixture_ocr("nino.png").string(), {{"n", "600x200+0+0", 1, 8}}, config),
                  std::unexpected(std::string("extension no valida")))
            << ext;
    }
    EXPECT_EQ(llamadas(), std::vector<std::string>{});
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});
}

// Drawing another local image into the page would put its words into the answer: refused before
// convert runs, so nothing of it is read.
TEST_F(ZonasReales, OtraImagenDibujadaEnLaPaginaNoSeLee) {
    const auto blanco = entorno.raiz() / "blanco.png";
    ASSERT_EQ(std::system(("/usr/bin/convert -size 700x250 xc:white '" + blanco.string() + "'").c_str()), 0);
    ConfigOcr config;
    config.idioma = "spa";
    config.img_ocr = "-draw \"image over 0,0 0,0 '" + pruebas::fixture_ocr("nino.png").string() + "'\"";
    EXPECT_EQ(ocr_zonas(blanco.string(), {{"n", "700x250+0+0", 1, 8}}, config),
              std::unexpected(std::string("argumento de ImageMagick no admitido: -draw")));
}

// A PDF whose pages and page tree sit in a compressed object stream, as current producers write it:
// the real pdfinfo counts its three pages, a zone on the third reads the third, one past it reads
// nothing, and the whole document is read page by page.
TEST_F(ZonasReales, PaginasEnFlujosDeObjetos) {
    poner_convert(kConvertConGs);
    const auto pdf = entorno.raiz() / "flujos.pdf";
    std::ofstream(pdf, std::ios::binary) << pruebas::pdf_en_flujos(
        {{{72, 650, "UNO"}}, {{72, 650, "DOS"}}, {{72, 650, "TRES"}}});
    ConfigOcr config;
    config.dpi = 150;
    // At 150 dpi the words stand within 150 to 300 pixels of the page's top left.
    const std::string area = "600x200+100+200";
    const auto r = ocr_zonas(pdf.string(), {{"tercera", area, 3, 7}, {"ultima", area, 99999, 7}, {"cuarta", area, 4, 7}}, config);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<TextoZona>{{"tercera", "TRES", ""},
                                          {"ultima", "TRES", ""},
                                          {"cuarta", "", "el documento tiene 3 paginas y la zona pide la pagina 4"}}));

    const auto carpeta = entorno.raiz() / "documento";
    fs::create_directories(carpeta);
    const auto entero = ocr_documento_bloqueante(pdf, "I", std::nullopt, config, carpeta, {});
    ASSERT_TRUE(entero) << entero.error();
    EXPECT_EQ(entero->total, 3);
    ASSERT_EQ(entero->paginas.size(), 3u);
    for (const auto& [pagina, palabra] : {std::pair{0, "UNO"}, {1, "DOS"}, {2, "TRES"}}) {
        EXPECT_NE(entero->paginas[static_cast<std::size_t>(pagina)].find(palabra), std::string::npos)
            << entero->paginas[static_cast<std::size_t>(pagina)];
    }
    EXPECT_EQ(entero->avisos, std::vector<std::string>{});
}

}  // namespace
}  // namespace quendra
