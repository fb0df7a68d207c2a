// The memory bound of the reading tools, with the real convert and Tesseract on a page image of A4
// at 300 dpi: what took convert past gigabytes (an image encoder working on an enlarged page) ends
// within the memory limit of the operating system's plus the policy's mapped pixel cache, with an
// error for the zone when the limit stopped it; the peak is the children's own, from their resource
// usage.

#include <gtest/gtest.h>

#include "acciones/ocr/ejecutor.h"
#include "acciones/ocr/herramientas_ocr.h"
#include "acciones/ocr/localizadores.h"
#include "acciones/ocr/zonas_ocr.h"
#include "plataforma/herramienta.h"
#include "taller.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

class MemoriaDeLasLecturas : public pruebas::TallerOcr {
protected:
    MemoriaDeLasLecturas() {
        usar_sistema();
        if (auto c = buscar_imagemagick(kImagemagickVerDefecto)) convert = *c;
    }

    fs::path pagina() {
        const auto ruta = entorno.raiz() / "pagina.png";
        if (!fs::exists(ruta)) {
            const auto hecha =
                ejecutar_herramienta(convert.string(), {"-size", "2480x3508", "gradient:white-navy", ruta.string()});
            EXPECT_TRUE(hecha) << hecha.error();
        }
        return ruta;
    }

    fs::path convert;
};

struct Codificador {
    std::string ext;
    std::string parametros;
};

// Each case a test of its own, each running convert for seconds. The page is enlarged by -scale, which
// copies pixels: the encoder is what this measures, not a filter working through a pixel cache on disk.
class CodificadoresDeUnaPaginaAgrandada : public MemoriaDeLasLecturas,
                                          public ::testing::WithParamInterface<Codificador> {};

TEST_P(CodificadoresDeUnaPaginaAgrandada, QuedanBajoElLimiteConUnErrorDeLaZona) {
    if (convert.empty()) GTEST_SKIP() << "no ImageMagick convert on this machine";
    if (!buscar_tesseract(kTesseractVerDefecto)) GTEST_SKIP() << "no Tesseract on this machine";
    ConfigOcr config;
    config.ext = GetParam().ext;
    config.param_ocr = GetParam().parametros;
    const auto r = ocr_zonas(pagina().string(), {{"z", "600x200+0+0", 1, 3}}, config);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    // The limit stops the page image (the zone's error then names the page's size) or, where the
    // enlarged page was written, the crop that reads it back; either way the zone says so. The pixel
    // cache convert maps from a file may first pass the bound of the call's folder: that says so too.
    const auto& z = r->at(0);
    EXPECT_EQ(z.texto, "");
    const bool sin_memoria = z.error.ends_with(fallo_sin_memoria(convert.string()));
    EXPECT_TRUE(sin_memoria || z.error == fallo_temporales(kLimiteTemporalesLectura)) << z.error;
    if (sin_memoria && z.error != fallo_sin_memoria(convert.string())) {
        EXPECT_EQ(z.error, "la pagina mide 2480x3508 pixeles y su imagen no cabe en los limites de memoria: " +
                               fallo_sin_memoria(convert.string()));
    }
    EXPECT_LE(pruebas::pico_de_los_hijos(), pruebas::kPicoAdmitido) << (pruebas::pico_de_los_hijos() >> 20) << " MiB";
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Lecturas, CodificadoresDeUnaPaginaAgrandada,
    ::testing::Values(Codificador{"webp", "-scale 8000x8000! -define webp:lossless=true -define webp:method=6"},
                      Codificador{"tiff", "-scale 8000x8000! -depth 16 -alpha on -define tiff:rows-per-strip=100000"}),
    [](const ::testing::TestParamInfo<Codificador>& i) { return i.param.ext; });

}  // namespace
}  // namespace quendra
