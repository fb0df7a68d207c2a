// The reading-tool commands as a page calls them: the status answers over a known set of tools, and
// zone text and installation reaching their work.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>

#include "comandos/llamar.h"
#include "acciones/ocr/turno_lectura.h"
#include "acciones/subir/ambito.h"
#include "comun.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/espera.h"
#include "util/ocupado.h"
#include "util/presupuesto_espera.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

class ComandosHerramientas : public ConHerramientas {
protected:
    std::string llamar_texto(const std::string& nombre, const std::string& carga) {
        const auto r = llamar(app, nombre, carga);
        EXPECT_TRUE(r.manejado) << nombre;
        return r.respuesta.value_or("sin respuesta");
    }
    AplicacionPrueba app{entorno.config() / "com.quendra.desktop"};
};

TEST_F(ComandosHerramientas, EstadosDeLasHerramientas) {
    const fs::path convert = herramientas() / "ImageMagick/6.8.9/convert";
    const fs::path gs = entorno.raiz() / "gs";
    escribir_fichero(convert, "");
    fs::create_directories(gs);
    entorno.poner("QEB_GS_DIR", gs.string());
    entorno.poner("PATH", (entorno.raiz() / "vacia").string());

    // A missing config, null, an empty one and the defaults spelled out all answer alike.
    const std::string ocr = R"(ok:{"imagemagick":")" + convert.string() + R"(","ghostscript":")" + gs.string() +
                            R"(","tesseract":null})";
    for (const char* carga : {"{}", R"({"config":null})", R"({"config":{}})",
                              R"({"config":{"imagemagick_ver":"6.8.9","tesseract_ver":"5.00"}})"}) {
        EXPECT_EQ(llamar_texto("ocr_estado", carga), ocr) << carga;
    }
    EXPECT_EQ(llamar_texto("lectura_estado", "{}"),
              R"(ok:{"poppler":null,"xpdf":null,"tesseract":null,"imagemagick":null})");
    EXPECT_EQ(llamar_texto("herramientas_estado", "{}"),
              R"j(ok:[{"id":"poppler","nombre":"Poppler (lectura de texto de PDF con recorte)","instalado":false,)j"
              R"j("mb":8.533622741699219},{"id":"xpdf","nombre":"Xpdf (lectura de texto de PDF)","instalado":false,)j"
              R"j("mb":6.1265411376953125},{"id":"imagemagick","nombre":"ImageMagick y Ghostscript (imagen de la )j"
              R"j(pagina y recortes)","instalado":true,"mb":15.704050064086914},{"id":"tesseract","nombre":)j"
              R"j("Tesseract (OCR: espanol, ingles y catalan)","instalado":false,"mb":59.417317390441895}])j");
}

TEST_F(ComandosHerramientas, ZonasEInstalacionLleganASuTrabajo) {
    EXPECT_EQ(llamar_texto("lectura_texto_zonas",
                           R"({"ruta":"no-existe.pdf","zonas":[{"id":"z","area":"","pagina":1,"mant_posicion":false}]})"),
              "err:el documento no existe");
    EXPECT_EQ(llamar_texto("herramientas_instalar", R"({"id":"Poppler"})"), "err:paquete desconocido");
    const auto r = llamar_texto("herramientas_instalar", R"({"id":"tesseract"})");
    EXPECT_TRUE(r.starts_with("err:") && r.find("tesseract-ocr-spa") != std::string::npos) << r;
    EXPECT_TRUE(app.eventos().empty());
}

TEST_F(ComandosHerramientas, UnaPaginaSoloLeeLoQueSeLeEntrego) {
    // A private PDF, a PIN image, a text file and a folder: outside the file scope every one of them
    // answers as a missing file, before any program runs.
    escribir_programa(entorno.raiz() / "poppler", "echo 'IBAN ES00 0000'");
    poner_pdfinfo(1);
    entorno.poner("QEB_PDFTOTEXT_POPPLER", (entorno.raiz() / "poppler").string());
    const auto privado = entorno.raiz() / "privado" / "banco.pdf";
    escribir_fichero(privado, "%PDF-1.4\n");
    escribir_fichero(entorno.raiz() / "privado" / "pin.png", "\x89PNG\r\n\x1a\n");
    escribir_fichero(entorno.raiz() / "privado" / "nota.txt", "hola");
    const std::string zona_texto = R"([{"id":"z","area":"","pagina":1,"mant_posicion":false}])";
    const std::string zona_ocr = R"([{"id":"z","area":"1x1+0+0","pagina":1,"psm":3}])";
    for (const char* nombre : {"banco.pdf", "pin.png", "nota.txt", "", "no-existe.pdf"}) {
        const auto ruta = (entorno.raiz() / "privado" / nombre).string();
        EXPECT_EQ(llamar_texto("lectura_texto_zonas", R"({"ruta":")" + ruta + R"(","zonas":)" + zona_texto + "}"),
                  "err:el documento no existe")
            << nombre;
        EXPECT_EQ(llamar_texto("lectura_ocr_zonas", R"({"ruta":")" + ruta + R"(","zonas":)" + zona_ocr + "}"),
                  "err:el documento no existe")
            << nombre;
    }

    // Handed to the page, the same files reach their work.
    AmbitoFicheros ambito;
    ambito.anadir(entorno.raiz() / "privado", true);
    app.fijar_ambito_ficheros([&ambito](const fs::path& ruta) { return ambito.admite(ruta); });
    EXPECT_EQ(llamar_texto("lectura_texto_zonas", R"({"ruta":")" + privado.string() + R"(","zonas":)" + zona_texto + "}"),
              R"(ok:[{"id":"z","texto":"IBAN ES00 0000","error":""}])");
    EXPECT_EQ(llamar_texto("lectura_ocr_zonas", R"({"ruta":")" + (entorno.raiz() / "privado" / "pin.png").string() +
                                                    R"(","zonas":)" + zona_ocr + "}"),
              "err:no se encuentra ImageMagick (convert)");
}

// Zone OCR calls whose convert notes how many runs are under way with it and waits until the test
// lets it go; each is answered into `respuestas`.
class LecturasQueEsperan : public ComandosHerramientas {
protected:
    struct Respuestas {
        std::mutex mutex;
        std::vector<std::string> lista;
        std::size_t cuantas() {
            const std::lock_guard l(mutex);
            return lista.size();
        }
    };

    LecturasQueEsperan() {
        fs::create_directories(ocupados);
        // convert's PATH finds no program: full paths. Its output is its last argument.
        escribir_programa(entorno.raiz() / "convert",
                          "d='" + ocupados.string() + "'\n: > \"$d/$$\"\n/bin/ls \"$d\" | /usr/bin/wc -l >> '" +
                              registro.string() + "'\nwhile [ ! -e '" + soltar.string() +
                              "' ]; do /bin/sleep 0.05; done\n/bin/rm \"$d/$$\"\n"
                              "for a; do ultimo=$a; done\n: > \"$ultimo\"");
        escribir_programa(entorno.raiz() / "tess" / "tesseract", "echo leido > \"$2.txt\"");
        entorno.poner("QEB_IMAGEMAGICK", (entorno.raiz() / "convert").string());
        entorno.poner("QEB_TESSERACT_DIR", (entorno.raiz() / "tess").string());
        escribir_fichero(imagen, "\x89PNG\r\n\x1a\n");
        ambito.anadir(imagen.parent_path(), true);
    }

    void pedir(AplicacionPrueba& a, std::size_t cuantas) {
        a.fijar_ambito_ficheros([this](const fs::path& ruta) { return ambito.admite(ruta); });
        for (std::size_t i = 0; i < cuantas; ++i) {
            LlamadaComando l{"lectura_ocr_zonas",
                             R"({"ruta":")" + imagen.string() +
                                 R"(","zonas":[{"id":"z","area":"1x1+0+0","pagina":1,"psm":3}]})",
                             "main", "quendra-app://localhost", [r = respuestas](RespuestaComando rc) {
                                 const std::lock_guard l(r->mutex);
                                 r->lista.push_back(como_texto(rc));
                             }};
            ASSERT_TRUE(despachar_comando(a, std::move(l)));
        }
    }

    // How many runs were under way as each one started.
    std::vector<int> lineas() const {
        std::ifstream f(registro);
        std::vector<int> r;
        for (int n; f >> n;) r.push_back(n);
        return r;
    }

    const fs::path ocupados = entorno.raiz() / "ocupados";
    const fs::path registro = entorno.raiz() / "a-la-vez.txt";
    const fs::path soltar = entorno.raiz() / "soltar";
    const fs::path imagen = entorno.raiz() / "entregado" / "pagina.png";
    AmbitoFicheros ambito;
    std::shared_ptr<Respuestas> respuestas = std::make_shared<Respuestas>();
};

// Zone OCR calls sent at once run their programs two at a time; the others wait for their turn in
// a queue, not on a thread of the blocking pool, and every one is answered.
TEST_F(LecturasQueEsperan, DosLecturasOcrALaVezYLasDemasEnCola) {
    constexpr std::size_t kLlamadas = 5;
    pedir(app, kLlamadas);
    const bool dos_y_tres_en_cola =
        esperar_condicion([&] { return lineas().size() == 2 && lecturas_en_espera() == kLlamadas - 2; });
    EXPECT_TRUE(dos_y_tres_en_cola) << lineas().size() << " running, " << lecturas_en_espera() << " queued, "
                                    << respuestas->cuantas() << " answered";
    EXPECT_EQ(lecturas_en_curso(), 2u);
    escribir_fichero(soltar, "");
    ASSERT_TRUE(esperar_condicion([&] { return respuestas->cuantas() == kLlamadas; })) << respuestas->cuantas();
    const std::lock_guard l(respuestas->mutex);
    for (const auto& r : respuestas->lista) EXPECT_EQ(r, R"(ok:[{"id":"z","texto":"leido","error":""}])");
    // Two programs at most at any moment: each call runs one at a time.
    const auto vistas = lineas();
    EXPECT_EQ(vistas.size(), 2u * kLlamadas);
    for (const int n : vistas) EXPECT_LE(n, 2);
    EXPECT_EQ(lecturas_en_curso(), 0u);
}

// With a small blocking pool as with a large one, the queued calls leave its threads to other work,
// and closing answers every call, under way or queued, and leaves no turn taken.
TEST_F(LecturasQueEsperan, CerrarContestaLasEncoladasYLaColaNoOcupaHilos) {
    for (const unsigned hilos : {4u, 32u}) {
        SCOPED_TRACE(hilos);
        fs::remove(registro);
        respuestas = std::make_shared<Respuestas>();
        auto otra = std::make_unique<AplicacionPrueba>(entorno.config() / ("cierre-" + std::to_string(hilos)),
                                                       OpcionesRuntime{2, hilos});
        constexpr std::size_t kLlamadas = 6;
        pedir(*otra, kLlamadas);
        ASSERT_TRUE(esperar_condicion([&] { return lineas().size() == 2 && lecturas_en_espera() == kLlamadas - 2; }))
            << lineas().size() << " running, " << lecturas_en_espera() << " queued";
        // Two other blocking works at once find threads while the calls wait.
        auto juntas = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 2; ++i) {
            otra->lanzar_bloqueante([juntas] {
                ++*juntas;
                esperar_condicion([&] { return juntas->load() >= 2; });
            });
        }
        EXPECT_TRUE(esperar_condicion([&] { return juntas->load() == 2; })) << juntas->load();
        otra->pedir_cierre();
        otra.reset();
        EXPECT_EQ(respuestas->cuantas(), kLlamadas);
        EXPECT_EQ(lecturas_en_curso(), 0u);
        EXPECT_EQ(lecturas_en_espera(), 0u);
        const std::lock_guard l(respuestas->mutex);
        for (const auto& r : respuestas->lista) EXPECT_FALSE(r.starts_with("ok:")) << r;
        EXPECT_EQ(lineas().size(), 2u) << "a queued call ran its program after closing began";
    }
}

// Zone text is a reading call like the others: behind two zone OCR calls under way it waits for its
// turn without a thread, and runs once one ends. A count of zones no call reads is refused before it
// would wait, and a call the bound on waiting calls has no room for hears busy at once.
TEST_F(LecturasQueEsperan, LaLecturaDeTextoTomaSuTurno) {
    escribir_programa(entorno.raiz() / "poppler", "echo texto");
    poner_pdfinfo(1);
    entorno.poner("QEB_PDFTOTEXT_POPPLER", (entorno.raiz() / "poppler").string());
    const auto pdf = imagen.parent_path() / "doc.pdf";
    escribir_fichero(pdf, "%PDF-1.4\n");
    pedir(app, 2);
    ASSERT_TRUE(esperar_condicion([&] { return lineas().size() == 2; })) << lineas().size();
    const std::string zona = R"({"id":"t","area":"","pagina":1,"mant_posicion":false})";
    auto texto = [&](std::size_t zonas) {
        std::string lista;
        for (std::size_t i = 0; i < zonas; ++i) lista += (i == 0 ? "" : ",") + zona;
        return R"({"ruta":")" + pdf.string() + R"(","zonas":[)" + lista + "]}";
    };
    LlamadaComando l{"lectura_texto_zonas", texto(1), "main", "quendra-app://localhost", [r = respuestas](RespuestaComando rc) {
                         const std::lock_guard g(r->mutex);
                         r->lista.push_back(como_texto(rc));
                     }};
    ASSERT_TRUE(despachar_comando(app, std::move(l)));
    ASSERT_TRUE(esperar_condicion([&] { return lecturas_en_espera() == 1; })) << lecturas_en_espera();
    EXPECT_EQ(respuestas->cuantas(), 0u);

    // Refused before they would wait: no turn is asked for.
    EXPECT_EQ(llamar_texto("lectura_texto_zonas", texto(401)), "err:numero de zonas no valido");
    EXPECT_EQ(llamar_texto("lectura_texto_zonas", texto(0)), "err:numero de zonas no valido");
    {
        // The calls under way and waiting hold their share; the rest is taken.
        auto lleno = presupuesto_espera().reservar(presupuesto_espera().total() - presupuesto_espera().en_uso());
        EXPECT_TRUE(lleno.has_value());
        EXPECT_EQ(llamar_texto("lectura_texto_zonas", texto(1)), "err:" + std::string(kOcupadoEnEspera));
        EXPECT_EQ(llamar_texto("lectura_ocr_zonas", R"({"ruta":")" + imagen.string() +
                                                        R"(","zonas":[{"id":"z","area":"1x1+0+0","pagina":1,"psm":3}]})"),
                  "err:" + std::string(kOcupadoEnEspera));
    }
    EXPECT_EQ(lecturas_en_espera(), 1u);

    escribir_fichero(soltar, "");
    ASSERT_TRUE(esperar_condicion([&] { return respuestas->cuantas() == 3; })) << respuestas->cuantas();
    const std::lock_guard g(respuestas->mutex);
    EXPECT_EQ(std::count(respuestas->lista.begin(), respuestas->lista.end(),
                         std::string(R"(ok:[{"id":"t","texto":"texto","error":""}])")),
              1);
    EXPECT_EQ(lecturas_en_curso(), 0u);
}

}  // namespace
}  // namespace quendra::pruebas
