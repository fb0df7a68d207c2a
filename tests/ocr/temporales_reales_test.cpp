// The real programs within a reading call's bounds: settings that make every crop as large as the
// policy lets one image be keep the call's folder under its bound (each zone failing with the bound's
// error instead of filling the disk), a PDF page too large for the policy is refused by its size
// before Ghostscript runs, and a Tesseract run that cannot read its image is an error of its zone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "acciones/ocr/ejecutor.h"
#include "acciones/ocr/localizadores.h"
#include "acciones/ocr/zonas_ocr.h"
#include "plataforma/rutas.h"
#include "taller.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The most the working folders of zone OCR held at any look, while it runs.
class PicoDeCarpetas {
public:
    PicoDeCarpetas() : base_(*base_temporal()), hilo_([this](std::stop_token fin) { mirar(fin); }) {}
    std::uint64_t parar() {
        hilo_.request_stop();
        hilo_.join();
        return pico_;
    }

private:
    void mirar(const std::stop_token& fin) {
        while (!fin.stop_requested()) {
            std::uint64_t total = 0;
            std::error_code ec;
            for (fs::directory_iterator it(base_, ec), f; !ec && it != f; it.increment(ec)) {
                if (it->path().filename().string().starts_with("quendra-ocr-")) total += bytes_en_carpeta(it->path());
            }
            pico_ = std::max<std::uint64_t>(pico_, total);
            std::this_thread::sleep_for(2ms);
        }
    }

    fs::path base_;
    std::atomic<std::uint64_t> pico_{0};
    std::jthread hilo_;
};

class TemporalesReales : public pruebas::TallerOcr {
protected:
    TemporalesReales() { usar_sistema(); }
    bool sin_herramientas() const {
        return !buscar_imagemagick(kImagemagickVerDefecto) || !buscar_tesseract(kTesseractVerDefecto);
    }
};

TEST_F(TemporalesReales, RecortesDelTamanoMaximoNoLlenanElDisco) {
    if (sin_herramientas()) GTEST_SKIP() << "no ImageMagick or Tesseract on this machine";
    const auto pagina = entorno.raiz() / "cien.png";
    ASSERT_TRUE(ejecutar_herramienta(buscar_imagemagick(kImagemagickVerDefecto)->string(),
                                     {"-size", "100x100", "xc:white", pagina.string()}));
    ConfigOcr config;
    config.ext = "ppm";
    config.param_ocr = "-extent 7600x7600 -depth 16";
    const std::vector<ZonaOcr> zonas(3, ZonaOcr{"z", "10x10+0+0", 1, 3});
    PicoDeCarpetas pico;
    const auto r = ocr_zonas(pagina.string(), zonas, config);
    const auto visto = pico.parar();
    ASSERT_TRUE(r) << r.error();
    EXPECT_LT(visto, std::uint64_t{1} << 30) << (visto >> 20) << " MiB";
    for (const auto& z : *r) {
        if (!z.error.empty()) {
            EXPECT_EQ(z.error, fallo_temporales(kLimiteTemporalesLectura));
        }
    }
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});
}

TEST_F(TemporalesReales, UnaPaginaPdfDesmedidaSeRechazaAntesDeGhostscript) {
    if (sin_herramientas()) GTEST_SKIP() << "no ImageMagick or Tesseract on this machine";
    if (!fs::exists("/usr/bin/pdfinfo")) GTEST_SKIP() << "no pdfinfo on this machine (poppler-utils)";
    // A gs first on convert's PATH that would say so if it ran.
    const auto gs = entorno.raiz() / "gs";
    pruebas::escribir_guion(gs / "gs", "echo gs >> '" + registro().string() + "'\nexit 1");
    entorno.poner("QEB_GS_DIR", gs.string());
    const auto pdf = entorno.raiz() / "enorme.pdf";
    pruebas::escribir_fichero(pdf, "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                   "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                                   "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] >>\nendobj\n"
                                   "trailer\n<< /Root 1 0 R >>\n%%EOF\n");
    const auto r = ocr_zonas(pdf.string(), {{"z", "10x10+0+0", 1, 3}}, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at(0).error, "la pagina mide 14400x14400 puntos (60000x60000 pixeles a 300 dpi) y su imagen pasa "
                              "de lo que admite ImageMagick (16000 pixeles de lado y 128 megapixeles)");
    EXPECT_EQ(llamadas(), std::vector<std::string>{});
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});
}

// Tesseract cannot read an RLE-compressed BMP: it leaves its empty text file and exits 1, which is
// the zone's error, not an empty text; the same zone as PNG is read.
TEST_F(TemporalesReales, TesseractQueNoLeeLaImagenEsUnErrorDeLaZona) {
    if (sin_herramientas()) GTEST_SKIP() << "no ImageMagick or Tesseract on this machine";
    ConfigOcr config;
    config.idioma = "spa";
    const ZonaOcr zona{"n", "600x200+0+0", 1, 8};
    const auto png = ocr_zonas(pruebas::fixture_ocr("nino.png").string(), {zona}, config);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(*png, (std::vector<TextoZona>{{"n", "niño", ""}}));
    config.ext = "bmp";
    config.compresion = "RLE";
    const auto bmp = ocr_zonas(pruebas::fixture_ocr("nino.png").string(), {zona}, config);
    ASSERT_TRUE(bmp) << bmp.error();
    EXPECT_EQ(bmp->at(0).texto, "");
    EXPECT_NE(bmp->at(0).error.find("cannot read compressed BMP files"), std::string::npos) << bmp->at(0).error;
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quendra
