// Signing a server document in the program's window, with the stand-in against the fake server: the
// order of the checks, the download's failures, the signed file found (and never the document
// itself), its bytes and the cleanup. Names and identifiers as tables.

#include <gtest/gtest.h>


#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "acciones/autofirma/automatico.h"
#include "acciones/autofirma/firma.h"
#include "acciones/subir/ventana.h"
#include "comandos/despachador.h"
#include "comandos/llamar.h"
#include "comun.h"
#include "plataforma/restos.h"
#include "soporte/corte.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

TEST(NombresFirma, LimpiezaYNombreEsperado) {
    const std::pair<const char*, const char*> limpios[] = {
        {"  informe?.PDF  ", "informe_.PDF"},
        {"...", "documento"},
        {"   ", "documento"},
        {"", "documento"},
        {"..", "documento"},
        {"a/b\\c:d*e\"f<g>h|i\x01j", "a_b_c_d_e_f_g_h_i_j"},
        {"acta .txt. . ", "acta .txt. "},
        {"ñandú\x7f.odt", "ñandú\x7f.odt"},
    };
    for (const auto& [nombre, limpio] : limpios) EXPECT_EQ(nombre_fichero_firma(nombre), limpio) << nombre;

    const std::pair<const char*, const char*> firmados[] = {
        {"informe.pdf", "informe_signed.pdf"},   {"informe_.PDF", "informe__signed.PDF"},
        {"carta.Docx", "carta_signed.Docx"},     {"nota.odt", "nota_signed.odt"},
        {"hoja.Xlsx", "hoja_signed.Xlsx.ooxml"}, {"datos.xml", "datos.xml_signed.xsig"},
        {"acta.txt", "acta.txt_signed.csig"},    {"notas", "notas_signed.csig"},
        {"documento", "documento_signed.csig"},
    };
    for (const auto& [nombre, firmado] : firmados) EXPECT_EQ(nombre_firmado_esperado(nombre), firmado) << nombre;

    const std::pair<const char*, bool> ids[] = {
        {"a-B_9", true}, {"x", true}, {"", false}, {"a.b", false}, {"a b", false}, {"añ", false}, {"../x", false},
    };
    for (const auto& [id, valido] : ids) EXPECT_EQ(identificador_firma_valido(id), valido) << id;
    EXPECT_TRUE(identificador_firma_valido(std::string(64, 'a')));
    EXPECT_FALSE(identificador_firma_valido(std::string(65, 'a')));
}

class FirmaVentana : public ConFirma {};

TEST_F(FirmaVentana, FirmaLeeYLimpia) {
    servidor.anadir_documento("a/b c", "%PDF-contenido");
    auto p = parametros("f-1", "a/b c");
    p.servidor += "///";
    const auto r = firmar(p);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->id, "f-1");
    EXPECT_EQ(r->nombre_firmado, "informe_signed.pdf");
    EXPECT_EQ(r->tam, std::string("firmado:%PDF-contenido").size());

    // The key travels as one encoded segment, with the user's token.
    const auto pedidas = servidor.peticiones("GET", "/api/documentos/a%2Fb%20c");
    ASSERT_EQ(pedidas.size(), 1u);
    EXPECT_EQ(pedidas[0].cabecera("Authorization"), std::string("Bearer ") + kTokenFirma);

    // The program ran in its own folder, on the downloaded document, each element an argument.
    const auto corridas = runs();
    ASSERT_EQ(corridas.size(), 1u);
    EXPECT_EQ(corridas[0].carpeta, programa().parent_path().string());
    EXPECT_EQ(corridas[0].argumentos,
              (std::vector<std::string>{"sign", "-gui", "-i", (carpeta_firma("f-1") / "informe.pdf").string()}));

    // Only the signed file stays; its bytes as they are, also through an unclean spelling of its name.
    EXPECT_FALSE(fs::exists(carpeta_firma("f-1") / "informe.pdf"));
    const auto bytes = autofirma_leer("f-1", "informe_signed.pdf");
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "firmado:%PDF-contenido");
    EXPECT_EQ(autofirma_leer("f-1", "  informe_signed.pdf.."), bytes);
    EXPECT_TRUE(autofirma_leer("f-1", "..").error().starts_with("No se pudo leer el fichero firmado: "));
    EXPECT_EQ(autofirma_leer("f 1", "informe_signed.pdf").error(), "identificador no valido");

    EXPECT_TRUE(autofirma_limpiar("../f-1").has_value());
    EXPECT_TRUE(fs::exists(carpeta_firma("f-1")));
    EXPECT_TRUE(autofirma_limpiar("f-1").has_value());
    EXPECT_FALSE(fs::exists(carpeta_firma("f-1")));
    EXPECT_TRUE(autofirma_limpiar("f-1").has_value());
}

TEST_F(FirmaVentana, LoQueDejaLaVentana) {
    struct Caso {
        const char* nombre;
        std::string documento;
        std::string control;
        std::string esperado;  // the signed name, or "err:" and the answer
    };
    const Caso casos[] = {
        {"cerrada sin firmar", "informe.pdf", "gui-ninguno", "err:cancelado"},
        // The document's own name carries "_signed": it is never its own result.
        {"documento ya firmado", "x_signed.pdf", "gui-ninguno", "err:cancelado"},
        {"otro nombre con _SIGNED", "acta.txt", "gui-otro", "Copia_SIGNED.bin"},
        {"el nombre esperado gana", "informe.pdf", "gui-ambos", "informe_signed.pdf"},
        // What the program failed to write is its failure, never the person's cancel nor a signature.
        {"fichero firmado vacio", "informe.pdf", "gui-vacio", "err:AutoFirma dejo vacio el fichero firmado"},
        {"terminada por una senal", "informe.pdf", "gui-muerto", "err:AutoFirma termino con error (senal 9)"},
    };
    servidor.anadir_documento("9", "contenido");
    for (const auto& c : casos) {
        control(c.control);
        auto p = parametros("id-" + std::to_string(&c - casos), "9");
        p.nombre = c.documento;
        const auto r = firmar(p);
        const std::string obtenido = r ? r->nombre_firmado : "err:" + r.error();
        EXPECT_EQ(obtenido, c.esperado) << c.nombre;
        // A failure leaves no folder; a success leaves the signed file.
        EXPECT_EQ(fs::exists(carpeta_firma(p.id)), r.has_value()) << c.nombre;
    }
}

// Closing the application ends the program's window: the half-written signed file it leaves is
// never answered as the signature.
TEST_F(FirmaVentana, AlCerrarLaVentanaAMediasNoHayFirma) {
    servidor.anadir_documento("7", "contenido");
    control("gui-medio-espera");
    auto respuesta = std::async(std::launch::async, [&] { return firmar(parametros("medio", "7")); });
    const auto fifo = [&]() -> std::optional<fs::path> {
        for (const auto& e : fs::directory_iterator(programa().parent_path())) {
            const auto nombre = e.path().filename().string();
            if (nombre.starts_with("espera.") && e.path().extension() != ".tmp") return e.path();
        }
        return std::nullopt;
    };
    for (int i = 0; i < 2000 && !fifo(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fifo().has_value());
    ASSERT_EQ(leer_fichero(carpeta_firma("medio") / "informe_signed.pdf"), "medio");
    app.pedir_cierre();
    const auto r = respuesta.get();
    ASSERT_FALSE(r.has_value()) << r->nombre_firmado;
    EXPECT_EQ(r.error(), "AutoFirma se detuvo al cerrarse la aplicacion");
    EXPECT_FALSE(fs::exists(carpeta_firma("medio")));
}

// Closing ends the document's download that the server holds: the request answers why.
TEST_F(FirmaVentana, AlCerrarTerminaLaDescargaRetenida) {
    servidor.anadir_documento("7", "contenido");
    servidor.ajustar("GET", "/api/documentos/7", Ajuste{.puerta = true});
    auto respuesta = std::async(std::launch::async, [&] { return firmar(parametros("retenida", "7")); });
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    app.pedir_cierre();
    const auto r = respuesta.get();
    servidor.abrir_puertas();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No se pudo bajar el documento: la aplicacion se esta cerrando");
    EXPECT_TRUE(runs().empty());
}

TEST_F(FirmaVentana, ComprobacionesYFallosDeLaDescarga) {
    servidor.anadir_documento("7", "contenido");
    // An invalid identifier is refused before the program is looked for (it is missing here).
    fs::remove(programa());
    EXPECT_EQ(firmar(parametros("a.b", "7")).error(), "identificador no valido");
    EXPECT_EQ(firmar(parametros("f", "7")).error(), "AutoFirma no esta instalado");
    instalar_sustituto(programa().parent_path());

    // A server that is not ours never gets the token.
    auto ajeno = parametros("f", "7");
    ajeno.servidor = "http://127.0.0.3:" + std::to_string(servidor.puerto());
    EXPECT_EQ(firmar(ajeno).error(), "El servidor \"" + ajeno.servidor +
                                         "\" no es el servidor configurado en Quendra Dazo: el documento no se firma.");
    EXPECT_TRUE(servidor.peticiones().empty());

    // A 404 leaves no folder; the program never ran.
    const auto r = firmar(parametros("f", "no-existe"));
    EXPECT_EQ(r.error(), "El servidor respondio 404 Not Found");
    EXPECT_FALSE(fs::exists(carpeta_firma("f")));
    EXPECT_TRUE(runs().empty());

    // Every other failure of the download leaves nothing either: a body that breaks off, one that
    // announces more than the cap, no connection at all.
    const auto area = *carpeta_temporal_firma();
    struct Caso {
        const char* nombre;
        Ajuste ajuste;
        std::string error;  // or its beginning, when it ends with ": "
    };
    const Caso casos[] = {
        {"cortada", Ajuste{.corte = Corte::TrasCabecera, .bytes_antes = 3}, "Error en la descarga: "},
        {"demasiado grande", Ajuste{.cuerpo_generado = kTopeDocumentoFirma + 1}, "el documento es demasiado grande"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        servidor.quitar_ajustes();
        servidor.ajustar("GET", "/api/documentos/7", c.ajuste);
        const auto r = firmar(parametros("f", "7"));
        ASSERT_FALSE(r.has_value());
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_FALSE(fs::exists(carpeta_firma("f")));
        EXPECT_TRUE(runs().empty());
    }
    servidor.quitar_ajustes();

    auto sin_servidor = parametros("g", "7");
    {
        ServidorPrueba apagado{OpcionesServidor{.direccion = "127.0.0.2"}};
        sin_servidor.servidor = apagado.base();
        escribir_fichero(app.carpeta_aplicacion() / "config.json", "{\"servidor\":\"" + apagado.base() + "\"}");
    }
    EXPECT_TRUE(firmar(sin_servidor).error().starts_with("No se pudo conectar: "));
    EXPECT_FALSE(fs::exists(carpeta_firma("g")));
    // Nothing of any failed request is left in the signing area.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(area, ec), fin; !ec && it != fin; it.increment(ec)) {
        EXPECT_FALSE(it->is_regular_file()) << it->path();
    }
}

TEST_F(FirmaVentana, LasVentanasAbiertasNoOcupanLasTareas) {
    // One task thread only: three people signing in the program's window must not take it.
    AplicacionPrueba una_tarea{app.carpeta_aplicacion(), OpcionesRuntime{1, 4}};
    servidor.anadir_documento("7", "contenido");
    control("gui-espera");
    std::mutex mutex;
    std::vector<std::string> respuestas;
    for (const char* id : {"e1", "e2", "e3"}) {
        const std::string carga = std::string(R"({"p":{"id":")") + id + R"(","clave":"7","nombre":"informe.pdf",)" +
                                  R"("servidor":")" + servidor.base() + R"(","token":")" + kTokenFirma + R"("}})";
        despachar_comando(una_tarea, LlamadaComando{"autofirma_firmar", carga, "main", "https://app.quendra.example",
                                                    [&](RespuestaComando r) {
                                                        std::lock_guard l(mutex);
                                                        const auto* e = std::get_if<RespuestaExito>(&r);
                                                        respuestas.push_back(e ? e->json : "error");
                                                    }});
    }
    // All three windows are open: each stand-in makes its own fifo once it waits.
    auto esperas = [&] {
        std::vector<fs::path> r;
        for (const auto& e : fs::directory_iterator(programa().parent_path())) {
            if (e.path().filename().string().starts_with("espera.") && e.path().extension() != ".tmp") {
                r.push_back(e.path());
            }
        }
        return r;
    };
    for (int i = 0; i < 2000 && esperas().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(esperas().size(), 3u);
    std::promise<void> corrio;
    una_tarea.lanzar_tarea([&] { corrio.set_value(); });
    corrio.get_future().get();
    {
        std::lock_guard l(mutex);
        EXPECT_TRUE(respuestas.empty());
    }
    // The windows close: every request answers its signed file.
    for (const auto& fifo : esperas()) std::ofstream(fifo) << "cerrar\n";
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard l(mutex);
            if (respuestas.size() == 3) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard l(mutex);
    ASSERT_EQ(respuestas.size(), 3u);
    for (const auto& r : respuestas) EXPECT_TRUE(r.find(R"("nombre_firmado":"informe_signed.pdf")") != std::string::npos) << r;
}

TEST(EleccionCertificado, ElSelectorConSuFiltroYLaRespuesta) {
    AplicacionPrueba app;
    // Without windows there is nothing to pick from.
    EXPECT_EQ(llamar(app, "firma_auto_elegir", std::string("{}")).respuesta, "ok:null");

    auto pasos = std::make_shared<PasosVentanaSubir>();
    std::vector<std::string> filtros;
    std::optional<fs::path> eleccion = fs::path("/home/ana/firmas/ana \"2\".p12");
    pasos->elegir_fichero_filtrado = [&](std::string filtro, AlElegir fin) {
        filtros.push_back(std::move(filtro));
        fin(eleccion);
    };
    app.fijar_pasos_subir(pasos);
    EXPECT_EQ(llamar(app, "firma_auto_elegir", std::string("{}")).respuesta,
              R"(ok:"/home/ana/firmas/ana \"2\".p12")");
    eleccion.reset();
    EXPECT_EQ(llamar(app, "firma_auto_elegir", std::string("{}")).respuesta, "ok:null");
    EXPECT_EQ(filtros, (std::vector<std::string>(2, kFiltroCertificados)));
}

TEST_F(FirmaVentana, AutomaticaSinCertificadoGuardado) {
    servidor.anadir_documento("7", "contenido");
    const auto r = firmar(parametros("f", "7", true));
    EXPECT_EQ(r.error(), "auto:No hay un certificado guardado para firmar sin ventana");
    // Downloaded first, then removed.
    EXPECT_EQ(servidor.peticiones("GET", "/api/documentos/7").size(), 1u);
    EXPECT_FALSE(fs::exists(carpeta_firma("f")));
}

// A signed file is answered only up to the bound, read once; a larger one (a sparse file here) is
// refused without being read.
TEST_F(FirmaVentana, LeerUnFirmadoTieneTope) {
    const auto carpeta = carpeta_firma("grande");
    fs::create_directories(carpeta);
    {
        std::ofstream f(carpeta / "justo.bin", std::ios::binary);
    }
    fs::resize_file(carpeta / "justo.bin", 4096);
    {
        std::ofstream f(carpeta / "enorme.bin", std::ios::binary);
    }
    fs::resize_file(carpeta / "enorme.bin", kTopeLecturaFirmado + 1);
    const auto justo = autofirma_leer("grande", "justo.bin");
    ASSERT_TRUE(justo.has_value()) << justo.error();
    EXPECT_EQ(justo->size(), 4096u);
    EXPECT_EQ(autofirma_leer("grande", "enorme.bin").error(),
              "No se pudo leer el fichero firmado: el fichero firmado es demasiado grande");
}

// At start-up the signing folders of ended processes go; this run's, the installer's and any other
// name stay.
TEST_F(FirmaVentana, AlArrancarSeVanLasCarpetasDeCorridasTerminadas) {
    const auto area = *carpeta_temporal_firma();
    const std::string muerta = std::to_string(pid_terminado()) + "-1";
    for (const auto& n : {muerta, marca_proceso(), std::string(".instalador"), std::string("instalador"), std::string("f-1")}) {
        escribir_fichero(area / n / "doc" / "informe.pdf", "restos");
    }
    limpiar_restos_firma(area);
    EXPECT_FALSE(fs::exists(area / muerta));
    for (const auto& n : {marca_proceso(), std::string(".instalador"), std::string("instalador"), std::string("f-1")}) {
        EXPECT_TRUE(fs::exists(area / n / "doc" / "informe.pdf")) << n;
    }
}

}  // namespace
}  // namespace quendra::pruebas
