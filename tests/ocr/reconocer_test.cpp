// Zone reading of a server document against the fake document server: the identifier and the empty
// request refused before anything happens, text and OCR zones gathered by id, a whole list's failure
// spread over its zones, and the working folder gone after every outcome, also when the local copy
// cannot be written.

#include <gtest/gtest.h>

#include <fstream>

#include "acciones/lectura/reconocer.h"
#include "acciones/ocr/ejecutor.h"
#include "acciones/ocr/turno_lectura.h"
#include "herramientas/pdf_prueba.h"
#include "plataforma/restos.h"
#include "plataforma/rutas.h"
#include "servidor/servidor_prueba.h"
#include "soporte/origenes.h"
#include "taller.h"
#include "util/ocupado.h"
#include "util/presupuesto_espera.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using RespuestaReconocer = std::expected<ResultadoReconocer, std::string>;

constexpr const char* kClaveReconocer = "20240102030405";

// A PDF of one blank page the system's pdfinfo reads, with a stream of `relleno` bytes beside it.
std::string pdf_de_una_pagina(std::size_t relleno = 0) {
    return pruebas::pdf_de_objetos({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                                    "<< /Length " + std::to_string(relleno) + " >>\nstream\n" + std::string(relleno, 'x') +
                                        "\nendstream"});
}

std::string leer(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

class Reconocer : public pruebas::TallerOcr {
protected:
    Reconocer() {
        servidor.anadir_usuario("ana", "tok");
        poner_convert();
        poner_tesseract();
        usar_sistema();  // the system's pdftotext for the text zones
    }
    ParamsReconocer params(std::string id, std::vector<ZonaLectura> texto, std::vector<ZonaOcr> ocr) {
        return ParamsReconocer{std::move(id), kClaveReconocer, "doc.pdf", servidor.base() + "//", "tok",
                               std::move(texto), std::move(ocr), std::nullopt};
    }
    RespuestaReconocer correr(ParamsReconocer p) { return correr(std::move(p), admitido()); }
    RespuestaReconocer correr(ParamsReconocer p, const EntornoReconocer& e) {
        std::optional<RespuestaReconocer> r;
        lectura_reconocer(std::move(p), e, [&](RespuestaReconocer x) { r = std::move(x); });
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::unexpected(std::string("sin respuesta"));
    }

    // The fake server, and an address where nothing listens, are servers a page may name.
    EntornoReconocer admitido() const {
        EntornoReconocer e;
        e.admitir_servidor = pruebas::admision_de({servidor.base(), "http://127.0.0.1:1"});
        return e;
    }

    pruebas::ServidorPrueba servidor;
};

TEST_F(Reconocer, RechazosAntesDeNada) {
    const ZonaOcr z{"z", "1x1+0+0", 1, 3};
    const std::pair<ParamsReconocer, std::string> casos[] = {
        {params(std::string(65, 'a'), {}, {z}), "identificador no valido"},
        {params("a.b", {}, {z}), "identificador no valido"},
        {params("a b", {}, {z}), "identificador no valido"},
        {params("", {}, {z}), "identificador no valido"},
        {params("../x", {}, {z}), "identificador no valido"},
        {params("ok", {}, {}), "no hay zonas que leer"},
    };
    for (const auto& [p, error] : casos) EXPECT_EQ(correr(p), std::unexpected(error)) << p.id;
    EXPECT_TRUE(servidor.peticiones().empty());
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});
}

TEST_F(Reconocer, TextoYOcrPorIdentificador) {
    servidor.anadir_documento(kClaveReconocer, leer(std::string(QUENDRA_DIR_PRUEBAS) + "/../contenido/fixtures/dos_paginas.pdf"));
    const auto r = correr(params(std::string(64, 'x'),
                                 {{"t1", "", 1, false}, {"t2", "", 2, false}, {"comun", "", 99999, false}},
                                 {{"o1", "1x1+0+0", 1, 3}, {"malo", "1x1", 1, 3}, {"comun", "1x1+0+0", 2, 3}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->textos.at("t1").empty());
    EXPECT_FALSE(r->textos.at("t2").empty());
    EXPECT_EQ(r->textos.at("o1"), "leido zona_0.png");
    // The OCR zone of the same id came later and replaced the text zone's entry.
    EXPECT_EQ(r->textos.at("comun"), "leido zona_2.png");
    EXPECT_EQ(r->errores, (MapaTextos{{"malo", "recorte no valido"}}));
    const auto pedidas = servidor.peticiones("GET", std::string("/api/documentos/") + kClaveReconocer);
    ASSERT_EQ(pedidas.size(), 1u);
    EXPECT_EQ(pedidas[0].cabecera("Authorization"), "Bearer tok");
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});
}

TEST_F(Reconocer, UnaListaEnteraFallaEnSusZonas) {
    servidor.anadir_documento(kClaveReconocer, leer(pruebas::fixture_ocr("nino.png")));
    auto p = params("img", {{"t1", "", 1, false}, {"t2", "10x10+0+0", 1, true}}, {{"o", "5x5+0+0", 3, 3}});
    p.nombre = "nino.png";
    const auto r = correr(p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->errores, (MapaTextos{{"t1", "solo se leen PDF"}, {"t2", "solo se leen PDF"}}));
    EXPECT_EQ(r->textos, (MapaTextos{{"o", "leido zona_0.png"}}));

    entorno.poner("QEB_IMAGEMAGICK", std::nullopt);
    fijar_programas_sistema(ProgramasSistema{{}, {}, {}, {}});
    const auto s = correr(params("solo-ocr", {}, {{"o1", "5x5+0+0", 1, 3}, {"o2", "5x5+0+0", 1, 3}}));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->errores, (MapaTextos{{"o1", "no se encuentra ImageMagick (convert)"},
                                      {"o2", "no se encuentra ImageMagick (convert)"}}));
    EXPECT_TRUE(s->textos.empty());
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});
}

TEST_F(Reconocer, FallosDeLaDescargaSinCarpeta) {
    const ZonaOcr z{"z", "1x1+0+0", 1, 3};
    EXPECT_EQ(correr(params("id", {}, {z})), std::unexpected(std::string("El servidor respondio 404 Not Found")));
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});

    // A name the file system cannot take: the copy cannot be made.
    servidor.anadir_documento(kClaveReconocer, "%PDF-1.4\n");
    auto p = params("id", {}, {z});
    p.nombre = std::string(300, 'n') + ".pdf";
    const auto r = correr(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "File name too long");
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});

    auto q = params("id", {}, {z});
    q.servidor = "http://127.0.0.1:1";
    const auto s = correr(q);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("No se pudo conectar: ")) << s.error();
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});
    EXPECT_EQ(llamadas(), std::vector<std::string>{});
}

TEST_F(Reconocer, DocumentoDemasiadoGrandeEnCadaZona) {
    // The limit stands in for the readers' 400 MiB: the download stops past it, and every zone says why.
    const std::string pdf = pdf_de_una_pagina();
    servidor.anadir_documento(kClaveReconocer, pdf);
    EntornoReconocer e = admitido();
    e.limite_descarga = pdf.size() - 1;
    const auto r = correr(params("grande", {{"t", "", 1, false}}, {{"o1", "1x1+0+0", 1, 3}, {"o2", "1x1+0+0", 1, 3}}), e);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->textos.empty());
    EXPECT_EQ(r->errores, (MapaTextos{{"t", "el documento es demasiado grande"},
                                      {"o1", "el documento es demasiado grande"},
                                      {"o2", "el documento es demasiado grande"}}));
    EXPECT_EQ(llamadas(), std::vector<std::string>{});
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});

    // At the limit it is read.
    e.limite_descarga = pdf.size();
    const auto s = correr(params("justo", {}, {{"o", "1x1+0+0", 1, 3}}), e);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->textos, (MapaTextos{{"o", "leido zona_0.png"}}));
}

// The call waits for its turn among the reading calls holding its arguments, charged to the
// process's bound on waiting calls, and only then makes its folder and downloads; with no room on
// the bound it is answered busy at once; and when every list is past the readers' bound of zones the
// answer is known before anything is asked of the server.
TEST_F(Reconocer, DescargaSoloEnSuTurnoYLoQueYaSeSabeNoEspera) {
    servidor.anadir_documento(kClaveReconocer, pdf_de_una_pagina());
    const ZonaOcr z{"z", "1x1+0+0", 1, 3};
    std::vector<std::function<void()>> turnos;
    for (int i = 0; i < 2; ++i) {
        en_turno_de_lectura([&turnos](std::function<void()> t) { turnos.push_back(std::move(t)); }, [] {});
    }
    const auto antes = presupuesto_espera().en_uso();
    std::optional<RespuestaReconocer> r;
    lectura_reconocer(params("turno", {}, {z}), admitido(), [&](RespuestaReconocer x) { r = std::move(x); });
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(lecturas_en_espera(), 1u);
    EXPECT_GT(presupuesto_espera().en_uso(), antes);
    EXPECT_TRUE(servidor.peticiones().empty());
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});
    turnos.clear();
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(*r) << r->error();
    EXPECT_EQ((*r)->textos, (MapaTextos{{"z", "leido zona_0.png"}}));
    EXPECT_EQ(presupuesto_espera().en_uso(), antes);

    const std::vector<ZonaLectura> texto(401, ZonaLectura{"t", "", 1, false});
    const auto fuera = correr(params("fuera", texto, std::vector<ZonaOcr>(401, z)));
    ASSERT_TRUE(fuera) << fuera.error();
    EXPECT_EQ(fuera->errores, (MapaTextos{{"t", "numero de zonas no valido"}, {"z", "numero de zonas no valido"}}));
    EXPECT_EQ(servidor.peticiones().size(), 1u);

    auto lleno = presupuesto_espera().reservar(presupuesto_espera().total());
    ASSERT_TRUE(lleno.has_value()) << "the bound is in use elsewhere";
    EXPECT_EQ(correr(params("ocupado", {}, {z})), std::unexpected(std::string(kOcupadoEnEspera)));
    EXPECT_EQ(servidor.peticiones().size(), 1u);
    EXPECT_EQ(carpetas_restantes(), std::vector<std::string>{});
}

// The downloaded copy is one of the call's temporary files: what its programs may write in the OCR
// folder is what the copy leaves of the bound, so the call's files together stay within it.
TEST_F(Reconocer, LaCopiaDescargadaCuentaEnElLimiteDeTemporales) {
    const std::string pdf = pdf_de_una_pagina(8 << 20);
    const std::uint64_t copia = pdf.size();
    servidor.anadir_documento(kClaveReconocer, pdf);
    const auto limites = entorno.raiz() / "limites.txt";
    poner_convert("ulimit -f >> '" + limites.string() + "'\n" + kConvertNormal);
    const auto r = correr(params("copia", {}, {{"z", "1x1+0+0", 1, 3}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->textos, (MapaTextos{{"z", "leido zona_0.png"}}));
    std::ifstream entrada(limites);
    int corridas = 0;
    for (std::string bloques; std::getline(entrada, bloques); ++corridas) {
        EXPECT_LE(std::stoull(bloques) * 512, kLimiteTemporalesLectura - copia) << bloques;
    }
    EXPECT_EQ(corridas, 2);  // the page and the crop
}

TEST_F(Reconocer, UnaCarpetaAnteriorDelMismoIdSeBorraAntes) {
    const auto vieja = *base_temporal() / "quendra-lectura" / marca_proceso() / "id" / "resto.txt";
    pruebas::escribir_fichero(vieja, "de antes");
    servidor.anadir_documento(kClaveReconocer, "%PDF-1.4\n");
    const auto r = correr(params("id", {}, {{"z", "1x1+0+0", 1, 3}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(vieja.parent_path()));
}

}  // namespace
}  // namespace quendra
