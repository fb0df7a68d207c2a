// Whole-document OCR against the fake document server: the checks that touch nothing, the PDF's own
// text, a run held at page 3 that a second run finds busy and a cancel ends, a real multi-frame TIFF,
// every page failing, and the frame count read from convert.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>

#include "acciones/estado_ocr_doc.h"
#include "acciones/ocr/turno_lectura.h"
#include "acciones/ocr_doc/documento.h"
#include "comandos/cuerpos_propios.h"
#include "servidor/servidor_prueba.h"
#include "soporte/origenes.h"
#include "taller.h"
#include "util/ocupado.h"
#include "util/presupuesto_espera.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using Respuesta = std::expected<ResultadoOcrDoc, std::string>;

constexpr const char* kClave = "20240102030405";

std::string pdf_de_paginas(int n) {
    std::string s = "%PDF-1.4\n";
    for (int i = 0; i < n; ++i) s += "<< /Type /Page >>\n";
    return s;
}

class OcrDocumento : public pruebas::TallerOcr {
protected:
    OcrDocumento() {
        servidor.anadir_usuario("ana", "tok");
        con_estado_ocr_doc([](EstadoOcrDocumento& e) { e = EstadoOcrDocumento{}; });
        poner_convert();
        poner_tesseract();
        entorno_.pdftotext = {[] { return std::optional<std::string>(); },
                              [] { return std::optional<std::string>("/usr/bin/pdftotext"); }};
        entorno_.admitir_servidor = pruebas::admision_de({servidor.base()});
    }
    ~OcrDocumento() override { con_estado_ocr_doc([](EstadoOcrDocumento& e) { e = EstadoOcrDocumento{}; }); }

    ParamsOcrDoc params(std::string modo, std::optional<std::int64_t> desde = std::nullopt,
                        std::string clave = kClave) {
        return ParamsOcrDoc{std::move(clave), "doc.pdf", servidor.base() + "/", "tok", std::move(modo), desde, {}};
    }
    Respuesta correr(const ParamsOcrDoc& p) {
        std::optional<Respuesta> r;
        ocr_documento(p, entorno_, [&](Respuesta x) { r = std::move(x); });
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::unexpected(std::string("sin respuesta"));
    }
    EstadoOcrDoc estado() { return *ocr_doc_estado(); }
    // Page `n`'s Tesseract says it has begun and waits on a pipe nobody writes to: only a cancel or
    // closing ends it. esperar_pagina_retenida returns once it has begun.
    void retener_pagina(int n) {
        ASSERT_EQ(::mkfifo(llegada().c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(puerta().c_str(), 0600), 0);
        poner_tesseract("case \"$1\" in */pagina_" + std::to_string(n) + ".png) echo dentro > '" +
                        llegada().string() + "'; read x < '" + puerta().string() + "' ;; esac\n" + kTesseractNormal);
    }
    void esperar_pagina_retenida() {
        std::ifstream aviso(llegada());
        std::string linea;
        std::getline(aviso, linea);
        ASSERT_EQ(linea, "dentro");
    }
    std::filesystem::path llegada() const { return entorno.raiz() / "llegada"; }
    std::filesystem::path puerta() const { return entorno.raiz() / "puerta"; }
    bool carpeta_existe() { return fs::exists(*carpeta_trabajo_ocr_doc(kClave)); }

    pruebas::ServidorPrueba servidor;
    EntornoOcrDoc entorno_;
};

TEST_F(OcrDocumento, ComprobacionesQueNoTocanElEstado) {
    con_estado_ocr_doc([](EstadoOcrDocumento& e) { e = EstadoOcrDocumento{false, 4, 9, true}; });
    const std::pair<ParamsOcrDoc, std::string> casos[] = {
        {params("T", {}, "1234567890123"), "clave no valida"},
        {params("T", {}, "1234567890123a"), "clave no valida"},
        {params("T", {}, "1234567890123456789012345"), "clave no valida"},
        {params("t"), "modo no valido"},
        {params("TI"), "modo no valido"},
        {params(""), "modo no valido"},
    };
    for (const auto& [p, error] : casos) EXPECT_EQ(correr(p), std::unexpected(error)) << p.clave << " " << p.modo;
    EXPECT_EQ(estado(), (EstadoOcrDoc{false, 4, 9}));
    EXPECT_TRUE(con_estado_ocr_doc([](const EstadoOcrDocumento& e) { return e.cancelar; }));
    EXPECT_TRUE(servidor.peticiones().empty());
}

TEST_F(OcrDocumento, TextoPropioDelPdf) {
    std::ifstream f(std::string(QUENDRA_DIR_PRUEBAS) + "/../contenido/fixtures/dos_paginas.pdf", std::ios::binary);
    const std::string dos((std::istreambuf_iterator<char>(f)), {});
    servidor.anadir_documento(kClave, dos);
    const auto r = correr(params("T", 2));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->desde, 2);
    EXPECT_EQ(r->total, 2);
    ASSERT_EQ(r->paginas.size(), 1u);
    EXPECT_FALSE(r->paginas[0].empty());
    EXPECT_TRUE(r->es_pdf && !r->cancelado && r->avisos.empty());
    EXPECT_EQ(estado(), (EstadoOcrDoc{false, 2, 2}));
    EXPECT_EQ(correr(params("T", 3)), std::unexpected(std::string("sin_texto")));

    std::ifstream g(pruebas::fixture_ocr("solo_imagen.pdf"), std::ios::binary);
    servidor.anadir_documento(kClave, std::string((std::istreambuf_iterator<char>(g)), {}));
    EXPECT_EQ(correr(params("T")), std::unexpected(std::string("sin_texto")));
    servidor.anadir_documento(kClave, "\xFF\xD8\xFF\xE0 jpeg");
    EXPECT_EQ(correr(params("T")), std::unexpected(std::string("solo los PDF tienen texto propio")));
    entorno_.pdftotext = {};
    servidor.anadir_documento(kClave, dos);
    EXPECT_EQ(correr(params("T")), std::unexpected(std::string("pdftotext")));
    EXPECT_FALSE(carpeta_existe());
    EXPECT_FALSE(estado().activo);
    EXPECT_EQ(llamadas(), std::vector<std::string>{});
}

TEST_F(OcrDocumento, TextoPropioRecortadoLoDice) {
    // Past pdftotext's output limit the text ends early: a page and the cut second one come back,
    // with a warning that the rest is missing.
    const auto pdftotext = entorno.raiz() / "pdftotext";
    pruebas::escribir_guion(pdftotext, "printf 'hola\\f'; head -c 67108864 /dev/zero | tr '\\0' a");
    entorno_.pdftotext = {[] { return std::optional<std::string>(); },
                          [pdftotext] { return std::optional<std::string>(pdftotext.string()); }};
    servidor.anadir_documento(kClave, pdf_de_paginas(3));
    const auto r = correr(params("T"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->paginas.size(), 2u);
    EXPECT_EQ(r->paginas[0], "hola");
    EXPECT_EQ(r->avisos, (std::vector<std::string>{
                             "el texto de pdftotext pasa de 64 MiB: se corto ahi y faltan las paginas siguientes"}));
}

TEST_F(OcrDocumento, ExtensionQueArrancaProgramasNoArrancaNada) {
    servidor.anadir_documento(kClave, pdf_de_paginas(3));
    for (const char* ext : {"show", "win", "launch", "trace"}) {
        auto p = params("I");
        p.config = ConfigOcr{};
        p.config->ext = ext;
        EXPECT_EQ(correr(p), std::unexpected(std::string("extension no valida"))) << ext;
    }
    EXPECT_EQ(llamadas(), std::vector<std::string>{});
    EXPECT_FALSE(carpeta_existe());
}

TEST_F(OcrDocumento, OcupadoYCancelarDuranteLaPagina3) {
    retener_pagina(3);
    servidor.anadir_documento(kClave, pdf_de_paginas(10));
    std::promise<Respuesta> primera;
    std::thread hilo([&] { ocr_documento(params("I"), entorno_, [&](Respuesta r) { primera.set_value(std::move(r)); }); });
    esperar_pagina_retenida();
    EXPECT_EQ(estado(), (EstadoOcrDoc{true, 3, 10}));
    EXPECT_EQ(correr(params("I")), std::unexpected(std::string("ocupado")));
    EXPECT_EQ(estado(), (EstadoOcrDoc{true, 3, 10}));
    EXPECT_TRUE(carpeta_existe());

    ASSERT_TRUE(ocr_doc_cancelar());
    auto r = primera.get_future().get();
    hilo.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->paginas, (std::vector<std::string>{"leido pagina_1.png", "leido pagina_2.png", ""}));
    EXPECT_EQ(r->avisos, (std::vector<std::string>{"3: lectura cancelada"}));
    EXPECT_TRUE(r->cancelado);
    EXPECT_EQ(r->desde, 1);
    EXPECT_EQ(r->total, 10);
    EXPECT_TRUE(r->es_pdf);
    EXPECT_FALSE(carpeta_existe());
    EXPECT_EQ(estado(), (EstadoOcrDoc{false, 3, 10}));

    // Once it has ended, the next run starts normally and the old cancel is forgotten.
    const auto otra = correr(params("I", 9));
    ASSERT_TRUE(otra) << otra.error();
    EXPECT_EQ(otra->paginas, (std::vector<std::string>{"leido pagina_9.png", "leido pagina_10.png"}));
    EXPECT_FALSE(otra->cancelado);
}

// Closing ends the page under way; the run is a failure that says so, never a reading the person
// cancelled with the pages read so far.
TEST_F(OcrDocumento, ElCierreNoEsUnaCancelacionDeLaPersona) {
    retener_pagina(2);
    servidor.anadir_documento(kClave, pdf_de_paginas(4));
    std::stop_source cierre;
    entorno_.cierre = cierre.get_token();
    std::promise<Respuesta> respuesta;
    std::thread hilo([&] { ocr_documento(params("I"), entorno_, [&](Respuesta r) { respuesta.set_value(std::move(r)); }); });
    esperar_pagina_retenida();
    cierre.request_stop();
    const auto r = respuesta.get_future().get();
    hilo.join();
    EXPECT_EQ(r, std::unexpected(std::string("la lectura se detuvo al cerrarse la aplicacion")));
    EXPECT_FALSE(carpeta_existe());
    EXPECT_FALSE(estado().activo);
}

TEST_F(OcrDocumento, TiffRealDeTresMarcos) {
    usar_sistema();
    entorno.poner("QEB_IMAGEMAGICK", std::nullopt);
    entorno.poner("QEB_TESSERACT_DIR", std::nullopt);
    std::ifstream f(pruebas::fixture_ocr("tres_marcos.tif"), std::ios::binary);
    servidor.anadir_documento(kClave, std::string((std::istreambuf_iterator<char>(f)), {}));
    auto p = params("I");
    p.nombre = "marcos.tif";
    const auto r = correr(p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->total, 3);
    EXPECT_EQ(r->paginas, (std::vector<std::string>{"UNO", "DOS", "TRES"}));
    EXPECT_FALSE(r->es_pdf);
    EXPECT_TRUE(r->avisos.empty());
}

TEST_F(OcrDocumento, TodasLasPaginasFallanOAlgunaNo) {
    servidor.anadir_documento(kClave, pdf_de_paginas(2));
    const std::string otras = " ;; *) echo 'sin gs' >&2; exit 1 ;; esac";
    poner_convert("for a; do ultimo=$a; done\ncase \"$ultimo\" in */pagina_1.png)" + otras);
    EXPECT_EQ(correr(params("I")), std::unexpected(std::string("1: ImageMagick no genero la imagen")));
    poner_convert("for a; do ultimo=$a; done\ncase \"$ultimo\" in */pagina_1.png) : > \"$ultimo\"" + otras);
    const auto r = correr(params("I"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->paginas, (std::vector<std::string>{"leido pagina_1.png", ""}));
    EXPECT_EQ(r->avisos, (std::vector<std::string>{"2: sin gs"}));
    EXPECT_FALSE(carpeta_existe());
}

// A Tesseract run that fails and leaves its text file empty is the page's warning, never a page read
// as empty: a crash on page 2, and on every page, which fails the whole run.
TEST_F(OcrDocumento, UnaCorridaDeTesseractFallidaEsUnAvisoDeSuPagina) {
    servidor.anadir_documento(kClave, pdf_de_paginas(2));
    const std::string tesseract = (herramientas() / "tess" / "tesseract").string();
    poner_tesseract("case \"$1\" in */pagina_2.png) : > \"$2.txt\"; kill -11 $$ ;; esac\n" + std::string(kTesseractNormal));
    const auto r = correr(params("I"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->paginas, (std::vector<std::string>{"leido pagina_1.png", ""}));
    EXPECT_EQ(r->avisos, (std::vector<std::string>{"2: " + tesseract + " termino con error (senal 11)"}));
    poner_tesseract(": > \"$2.txt\"; kill -11 $$");
    EXPECT_EQ(correr(params("I")), std::unexpected("1: " + tesseract + " termino con error (senal 11)"));
    EXPECT_FALSE(carpeta_existe());
}

// An image whose frames convert could not count is read as one page, and the answer says that the
// pages after the first were not read: a run that fails, and an answer that names no count.
TEST_F(OcrDocumento, UnaImagenSinCuentaDePaginasLoDice) {
    servidor.anadir_documento(kClave, std::string("II*\0 una imagen tiff", 20));
    struct Caso {
        const char* cuenta;  // what convert does when asked for "%n"
        std::vector<std::string> avisos;
    };
    const Caso casos[] = {
        {"echo 'sin memoria para la imagen' >&2; exit 1",
         {"no se pudieron contar las paginas: sin memoria para la imagen; solo se leyo la primera"}},
        {"echo x", {"no se pudieron contar las paginas: convert no dio su numero; solo se leyo la primera"}},
        {"echo 0", {"no se pudieron contar las paginas: convert no dio su numero; solo se leyo la primera"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.cuenta);
        poner_convert(std::string("for a; do ultimo=$a; done\ncase \"$ultimo\" in info:) ") + c.cuenta +
                      " ;; *) : > \"$ultimo\" ;; esac");
        const auto r = correr(params("I"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->total, 1);
        EXPECT_EQ(r->paginas, std::vector<std::string>{"leido pagina_1.png"});
        EXPECT_EQ(r->avisos, c.avisos);
    }
}

// Every program of a run works in the run's own folder, where the downloaded document lies: a page
// setting that names the document there is refused before anything runs. A closing ends the text
// mode's pdftotext as it ends the page programs.
TEST_F(OcrDocumento, ProgramasEnLaCarpetaDeLaCorrida) {
    using Lista = std::vector<std::string>;
    servidor.anadir_documento(kClave, pdf_de_paginas(2));
    auto p = params("I");
    p.config = ConfigOcr{};
    p.config->param_ocr = "-define jpeg:q-table=documento";
    EXPECT_EQ(correr(p), std::unexpected(std::string("argumento de ImageMagick no admitido: jpeg:q-table=documento")));
    p.config->param_ocr = "-set option:jpeg:q-table documento";
    EXPECT_EQ(correr(p), std::unexpected(std::string("argumento de ImageMagick no admitido: documento")));
    EXPECT_EQ(llamadas(), Lista{});

    ASSERT_TRUE(correr(params("I")));
    EXPECT_EQ(carpetas_de_las_llamadas(), (Lista{"convert W/", "tesseract W/", "convert W/", "tesseract W/"}));
    fs::remove(registro_carpetas());
    const auto pdftotext = poner_registrado("pdftotext", "printf 'uno\\f'");
    entorno_.pdftotext = {[] { return std::optional<std::string>(); },
                          [pdftotext] { return std::optional<std::string>(pdftotext.string()); }};
    const auto t = correr(params("T"));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->paginas, Lista{"uno"});
    EXPECT_EQ(carpetas_de_las_llamadas(), Lista{"pdftotext W/"});
    EXPECT_FALSE(carpeta_existe());

    fs::remove(registro_carpetas());
    const auto propio = entorno.raiz() / "propio";
    pruebas::escribir_fichero(propio / "doc.pdf", pdf_de_paginas(1));
    std::stop_source cierre;
    cierre.request_stop();
    EXPECT_EQ(ocr_documento_bloqueante(propio / "doc.pdf", "T", std::nullopt, {}, propio, entorno_.pdftotext,
                                       cierre.get_token()),
              std::unexpected(pdftotext.string() + " se detuvo al cerrarse la aplicacion"));
    // Reading images, closing while the pages are counted is closing.
    EXPECT_EQ(ocr_documento_bloqueante(propio / "doc.pdf", "I", std::nullopt, {}, propio, entorno_.pdftotext,
                                       cierre.get_token()),
              std::unexpected(std::string("la lectura se detuvo al cerrarse la aplicacion")));
    EXPECT_EQ(carpetas_de_las_llamadas(), Lista{});
}

// The downloaded document takes a name of ours: convert would read a trailing "[...]" of the page's
// name as frames or a size, and fill in a "%d".
TEST_F(OcrDocumento, ElDocumentoDescargadoSeLlamaDocumento) {
    servidor.anadir_documento(kClave, pdf_de_paginas(1));
    for (const char* nombre : {"doc.pdf", "x.png[20000x20000]", "%d[0].pdf", "", "../fuera.pdf"}) {
        fs::remove(registro());
        auto p = params("I");
        p.nombre = nombre;
        const auto r = correr(p);
        ASSERT_TRUE(r) << nombre << ": " << r.error();
        EXPECT_EQ(r->paginas, std::vector<std::string>{"leido pagina_1.png"}) << nombre;
        EXPECT_EQ(llamadas(), (std::vector<std::string>{
                                  "convert -density 300 -depth 8 -compress ZIP pdf:W/documento[0] W/pagina_1.png",
                                  "tesseract W/pagina_1.png W/texto_1 -l eng+spa --psm 3"}))
            << nombre;
    }
    EXPECT_FALSE(carpeta_existe());
}

// A page too large for the policy at the asked density is refused before Ghostscript runs, as a
// warning of its own; the other pages are read.
TEST_F(OcrDocumento, UnaPaginaDesmedidaNoLlegaAGhostscript) {
    const auto pdftotext = poner_registrado("pdftotext", "exit 0");
    poner_registrado("pdfinfo", "case \"$2\" in 2) l=14400 ;; *) l=600 ;; esac\n"
                                "printf 'Pages: 3\\nPage %5s MediaBox: 0 0 %s %s\\n' \"$2\" \"$l\" \"$l\"");
    entorno.poner("QEB_PDFTOTEXT_POPPLER", pdftotext.string());
    servidor.anadir_documento(kClave, pdf_de_paginas(3));
    const auto r = correr(params("I"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->paginas, (std::vector<std::string>{"leido pagina_1.png", "", "leido pagina_3.png"}));
    EXPECT_EQ(r->avisos, (std::vector<std::string>{"2: la pagina mide 14400x14400 puntos (60000x60000 pixeles a 300 "
                                                   "dpi) y su imagen pasa de lo que admite ImageMagick (16000 pixeles "
                                                   "de lado y 128 megapixeles)"}));
    std::size_t convert_2 = 0;
    for (const auto& l : llamadas()) convert_2 += l.starts_with("convert") && l.ends_with("pagina_2.png");
    EXPECT_EQ(convert_2, 0u);
}

// A run waits for its turn among the reading calls with its arguments charged to the process's bound
// on waiting calls, and downloads nothing, making no folder, until its turn comes; with no room on
// the bound it is answered busy at once and the run stops counting as active.
TEST_F(OcrDocumento, DescargaSoloEnSuTurnoYSinSitioEstaOcupado) {
    servidor.anadir_documento(kClave, pdf_de_paginas(1));
    std::vector<std::function<void()>> turnos;
    for (int i = 0; i < 2; ++i) {
        en_turno_de_lectura([&turnos](std::function<void()> t) { turnos.push_back(std::move(t)); }, [] {});
    }
    const auto antes = presupuesto_espera().en_uso();
    std::optional<Respuesta> r;
    ocr_documento(params("I"), entorno_, [&](Respuesta x) { r = std::move(x); });
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(lecturas_en_espera(), 1u);
    EXPECT_GT(presupuesto_espera().en_uso(), antes);
    EXPECT_TRUE(servidor.peticiones().empty());
    EXPECT_FALSE(carpeta_existe());
    EXPECT_TRUE(estado().activo);
    turnos.clear();  // the turns end: the run downloads and reads
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(*r) << r->error();
    EXPECT_EQ((*r)->paginas, std::vector<std::string>{"leido pagina_1.png"});
    EXPECT_EQ(presupuesto_espera().en_uso(), antes);

    auto lleno = presupuesto_espera().reservar(presupuesto_espera().total());
    ASSERT_TRUE(lleno.has_value()) << "the bound is in use elsewhere";
    EXPECT_EQ(correr(params("I")), std::unexpected(std::string(kOcupadoEnEspera)));
    EXPECT_FALSE(estado().activo);
    EXPECT_FALSE(carpeta_existe());
}

TEST_F(OcrDocumento, PaginasDeUnaImagenSegunConvert) {
    const std::pair<std::string, std::int64_t> casos[] = {
        {"printf '3\\n3\\n3\\n'", 3}, {"printf ' +4 \\r\\n'", 4}, {"echo 0", 1},     {"echo -2", 1},
        {"echo x", 1},                {"printf ''", 1},           {"exit 1", 1},     {"echo 5x", 1},
    };
    const auto llamada = entorno.raiz() / "llamada";
    fs::create_directories(llamada);
    for (const auto& [cuerpo, esperado] : casos) {
        poner_convert(cuerpo);
        EXPECT_EQ(contar_paginas_imagen(herramientas() / "convert", "tiff:/d/x.tif", std::nullopt, {}, llamada), esperado)
            << cuerpo;
    }
    const auto l = llamadas();  // the line feed of "%n\n" splits the logged line
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "convert tiff:/d/x.tif -format %n");
    EXPECT_EQ(l[1], " info:");
}

}  // namespace
}  // namespace quendra
