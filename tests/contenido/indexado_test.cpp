// The indexing exchange against the fake document server: addresses, headers, exact bodies, every
// answer's mapping, the capped download and the single-flight rule of the background indexing.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "acciones/contenido/extraccion.h"
#include "acciones/contenido/indexado.h"
#include "acciones/contenido/turnos.h"
#include "plataforma/rutas.h"
#include "comun.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"
#include "soporte/espera.h"
#include "soporte/origenes.h"
#include "soporte/programa.h"

namespace quendra {
namespace {

using pruebas::Ajuste;
using pruebas::ServidorPrueba;

constexpr const char* kClave = "20240102030405";
const std::string kRutaContenido = std::string("/api/documentos/contenido.php/api/documentos/") + kClave;

TEST(UrlContenido, FormasDeLaDireccion) {
    const std::pair<std::string, std::string> casos[] = {
        {"https://s.example", "https://s.example/api/documentos/contenido.php/api/documentos/7"},
        {"https://s.example///", "https://s.example/api/documentos/contenido.php/api/documentos/7"},
        {"https://s.example/app/documento.php//", "https://s.example/app/contenido.php/api/documentos/7"},
        {"https://s.example/app/Documento.php", "https://s.example/app/Documento.php/api/documentos/contenido.php/api/documentos/7"},
        {"https://s.example/documento.php/x", "https://s.example/documento.php/x/api/documentos/contenido.php/api/documentos/7"},
        {"https://s.example/ ", "https://s.example/ /api/documentos/contenido.php/api/documentos/7"},
    };
    for (const auto& [servidor, url] : casos) EXPECT_EQ(url_contenido(servidor, "7"), url) << servidor;
    EXPECT_EQ(url_contenido("http://h", "../a b"), "http://h/api/documentos/contenido.php/api/documentos/..%2Fa%20b");
}

TEST(CuerpoContenido, TextoOPaginas) {
    EXPECT_EQ(cuerpo_contenido(std::string("a\"b\n\x01")), "{\"ocr\":0,\"texto\":\"a\\\"b\\n\\u0001\"}");
    EXPECT_EQ(cuerpo_contenido(std::string()), "{\"ocr\":0,\"texto\":\"\"}");
    EXPECT_EQ(cuerpo_contenido(std::vector<std::string>{"uno", ""}), "{\"ocr\":0,\"paginas\":[\"uno\",\"\"]}");
}

class Indexado : public pruebas::ConEntornoAislado {
protected:
    Indexado() {
        pruebas::anadir_rutas_contenido(servidor);
        servidor.anadir_usuario("ana", "tok");
        entorno_contenido_.pdftotext = pruebas::solo_programas(std::nullopt, std::nullopt);
        // The fake server, and an address where nothing listens, are servers a page may name.
        entorno_contenido_.admitir_servidor = pruebas::admision_de({servidor.base(), "http://127.0.0.1:1"});
    }
    void config(const std::string& json) {
        servidor.con_estado([&](pruebas::EstadoServidor& e) { e.valores["contenido.config"] = json; });
    }
    std::string cuerpo_recibido() {
        std::string c;
        servidor.con_estado([&](pruebas::EstadoServidor& e) { c = e.valores["contenido.cuerpo." + std::string(kClave)]; });
        return c;
    }
    std::expected<ResultadoContenido, std::string> extraer(const std::string& nombre, std::string clave = kClave) {
        return contenido_extraer(ParamsContenido{std::move(clave), nombre, servidor.base() + "/", "tok"}, entorno_contenido_);
    }
    std::vector<std::string> rutas() {
        std::vector<std::string> r;
        for (const auto& p : servidor.peticiones()) r.push_back(p.metodo + " " + p.ruta);
        return r;
    }

    ServidorPrueba servidor;
    EntornoContenido entorno_contenido_;
};

TEST_F(Indexado, CaminoCompletoConCabecerasYCuerpoExacto) {
    entorno.poner("COMPUTERNAME", std::nullopt);
    entorno.poner("HOSTNAME", "equipo 1!");  // kept: letters, digits, "-", ".", "_"
    servidor.anadir_documento(kClave, "hola \"mundo\"");
    const auto r = extraer("carta.txt");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (ResultadoContenido{"guardado", ""}));
    const std::string doc = std::string("/api/documentos/") + kClave;
    EXPECT_EQ(rutas(), (std::vector<std::string>{"GET " + kRutaContenido, "GET " + doc, "GET " + kRutaContenido,
                                                 "PUT " + kRutaContenido}));
    for (const auto& p : servidor.peticiones()) {
        EXPECT_EQ(p.cabecera("Authorization"), "Bearer tok") << p.ruta;
        // The machine name goes with the indexing requests, not with the download.
        EXPECT_EQ(p.cabecera("X-Qeb-Equipo"), p.ruta == doc ? std::nullopt : std::optional<std::string>("equipo1"))
            << p.ruta;
    }
    const auto put = servidor.peticiones("PUT", kRutaContenido);
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].cuerpo, "{\"ocr\":0,\"texto\":\"hola \\\"mundo\\\"\"}");
    EXPECT_EQ(put[0].cabecera("Content-Type"), "application/json");
    EXPECT_FALSE(std::filesystem::exists(*carpeta_trabajo_contenido(kClave)));
}

TEST_F(Indexado, DireccionConDocumentoPhp) {
    red::Cliente cliente;
    const std::string servidor_php = servidor.base() + "/documento.php/";
    const auto c = pedir_config_contenido(cliente, servidor_php, kClave, "tok");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->filtros, std::vector<std::string>{"txt"});
    EXPECT_EQ(enviar_contenido(cliente, servidor_php, kClave, "tok", std::vector<std::string>{"p1"}), "guardado");
    EXPECT_EQ(rutas(), (std::vector<std::string>{std::string("GET /contenido.php/api/documentos/") + kClave,
                                                 std::string("PUT /contenido.php/api/documentos/") + kClave}));
    EXPECT_EQ(cuerpo_recibido(), "{\"ocr\":0,\"paginas\":[\"p1\"]}");
}

TEST_F(Indexado, ClavesNoValidasSinPeticion) {
    for (const std::string clave : {"1234567890123", "1234567890123456789012345", "1234567890123a", "",
                                    "12345678901234 "}) {
        EXPECT_EQ(extraer("a.txt", clave), (std::expected<ResultadoContenido, std::string>(std::unexpected("clave no valida"))))
            << clave;
    }
    EXPECT_TRUE(servidor.peticiones().empty());
    EXPECT_TRUE(extraer("a.txt", "123456789012345678901234"));  // 24 digits pass
}

TEST_F(Indexado, RespuestasDeLaConfiguracion) {
    servidor.anadir_documento(kClave, "x");
    config(R"({"contenido":false,"filtros":["txt"]})");
    EXPECT_EQ(extraer("a.txt"), (std::expected<ResultadoContenido, std::string>(ResultadoContenido{"omitido", "no se indexa este documento"})));
    EXPECT_EQ(servidor.peticiones().size(), 1u);  // nothing downloaded
    config("no es json");
    EXPECT_EQ(extraer("a.txt"), (std::expected<ResultadoContenido, std::string>(std::unexpected("error decoding response body"))));
    servidor.ajustar("GET", kRutaContenido, Ajuste{.estado = 503});
    EXPECT_EQ(extraer("a.txt"),
              (std::expected<ResultadoContenido, std::string>(std::unexpected("El servidor respondio 503 Service Unavailable"))));
    const auto sin_servidor = contenido_extraer(ParamsContenido{kClave, "a.txt", "http://127.0.0.1:1", "tok"}, entorno_contenido_);
    ASSERT_FALSE(sin_servidor);
    EXPECT_TRUE(sin_servidor.error().starts_with("No se pudo conectar: ")) << sin_servidor.error();
}

TEST_F(Indexado, RespuestasDelEnvio) {
    servidor.anadir_documento(kClave, "texto");
    const std::pair<std::string, ResultadoContenido> casos[] = {
        {R"({"estado":"indexado"})", {"indexado", ""}},
        {R"({"estado":5})", {"guardado", ""}},
        {"[1,2]", {"guardado", ""}},
        {"{}", {"guardado", ""}},
        {"no es json", {"error", "error decoding response body"}},
    };
    for (const auto& [respuesta, esperado] : casos) {
        servidor.con_estado([&](pruebas::EstadoServidor& e) { e.valores["contenido.respuesta"] = respuesta; });
        EXPECT_EQ(extraer("a.txt"), (std::expected<ResultadoContenido, std::string>(esperado))) << respuesta;
    }
    servidor.ajustar("PUT", kRutaContenido, Ajuste{.estado = 404});
    EXPECT_EQ(extraer("a.txt"), (std::expected<ResultadoContenido, std::string>(
                                    ResultadoContenido{"error", "El servidor respondio 404 Not Found"})));
}

TEST_F(Indexado, CadaResultadoDeLaExtraccion) {
    config(R"({"contenido":true,"filtros":["txt","pdf","md"]})");
    const auto caso = [&](const std::string& contenido, const std::string& nombre) {
        servidor.anadir_documento(kClave, contenido);
        servidor.olvidar_peticiones();
        auto r = extraer(nombre);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : ResultadoContenido{};
    };
    // A blank text is sent as the empty text; a PDF without text is not sent.
    EXPECT_EQ(caso("  \n", "a.txt"), (ResultadoContenido{"sin_texto", "el documento no tiene texto"}));
    EXPECT_EQ(cuerpo_recibido(), "{\"ocr\":0,\"texto\":\"\"}");
    EXPECT_EQ(caso("%PDF-1.4", "a.pdf"), (ResultadoContenido{"sin_herramienta", "pdftotext"}));
    EXPECT_EQ(caso("no pdf", "a.pdf"), (ResultadoContenido{"error", "PDF no valido"}));
    EXPECT_EQ(caso("x", "a.md"), (ResultadoContenido{"omitido", "formato no soportado todavia (fases siguientes)"}));
    const auto sin_put = [&] { return servidor.peticiones("PUT", kRutaContenido).empty(); };
    EXPECT_TRUE(sin_put());

    const auto programa = entorno.temporal() / "bin" / "pdftotext";
    pruebas::escribir_programa(programa, "printf '\\f'");
    entorno_contenido_.pdftotext = pruebas::solo_programas(std::nullopt, programa.string());
    EXPECT_EQ(caso("%PDF-1.4", "escaneo.PDF"), (ResultadoContenido{"sin_texto", "PDF sin texto (solo imagen): no se lee aqui"}));
    EXPECT_TRUE(sin_put());
    pruebas::escribir_programa(programa, "printf 'uno\\fdos\\f'");
    EXPECT_EQ(caso("%PDF-1.4", "a.pdf"), (ResultadoContenido{"guardado", ""}));
    EXPECT_EQ(cuerpo_recibido(), "{\"ocr\":0,\"paginas\":[\"uno\",\"dos\"]}");
}

// A document with a part that cannot be read is an error, and nothing of it is sent: not the
// header that could be read in place of a damaged body.
TEST_F(Indexado, UnDocumentoDanadoNoSeEnvia) {
    config(R"({"contenido":true,"filtros":["docx"]})");
    const auto danado = entorno.temporal() / "danado.docx";
    std::filesystem::create_directories(danado.parent_path());
    pruebas::copiar_con_parte_danada(pruebas::fixture("informe.docx"), "word/document.xml", danado);
    servidor.anadir_documento(kClave, pruebas::leer_fichero(danado));
    EXPECT_EQ(extraer("informe.docx"), (ResultadoContenido{"error", "el documento esta danado: word/document.xml"}));
    EXPECT_TRUE(servidor.peticiones("PUT", kRutaContenido).empty());
}

TEST_F(Indexado, DescargaAcotadaEnSuLimite) {
    entorno_contenido_.limite_descarga = 10;
    servidor.anadir_documento(kClave, "0123456789");
    EXPECT_EQ(extraer("a.txt"), (std::expected<ResultadoContenido, std::string>(ResultadoContenido{"guardado", ""})));
    servidor.anadir_documento(kClave, "0123456789A");
    EXPECT_EQ(extraer("a.txt"), (std::expected<ResultadoContenido, std::string>(
                                    ResultadoContenido{"error", "el documento es demasiado grande"})));
    EXPECT_FALSE(std::filesystem::exists(*carpeta_trabajo_contenido(kClave)));
    servidor.con_estado([](pruebas::EstadoServidor& e) { e.documentos.clear(); });
    EXPECT_EQ(extraer("a.txt"), (std::expected<ResultadoContenido, std::string>(
                                    ResultadoContenido{"error", "El servidor respondio 404 Not Found"})));
}

TEST_F(Indexado, DosExtraccionesDeUnaClaveALaVez) {
    // The first call's download is held at the server while a second call of the same document
    // runs whole: neither touches the other's file, and each sends the whole text.
    std::string texto;
    for (int i = 0; i < 5000; ++i) texto += "linea " + std::to_string(i) + "\n";
    servidor.anadir_documento(kClave, texto);
    servidor.ajustar("GET", std::string("/api/documentos/") + kClave, Ajuste{.puerta = true, .veces = 1});
    std::expected<ResultadoContenido, std::string> primera;
    std::thread hilo([&] { primera = extraer("a.txt"); });
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    EXPECT_EQ(extraer("a.txt"), (std::expected<ResultadoContenido, std::string>(ResultadoContenido{"guardado", ""})));
    servidor.abrir_puertas();
    hilo.join();
    EXPECT_EQ(primera, (std::expected<ResultadoContenido, std::string>(ResultadoContenido{"guardado", ""})));
    const auto put = servidor.peticiones("PUT", kRutaContenido);
    ASSERT_EQ(put.size(), 2u);
    for (const auto& p : put) EXPECT_EQ(p.cuerpo, cuerpo_contenido(texto));
    EXPECT_FALSE(std::filesystem::exists(*carpeta_trabajo_contenido(kClave)));
}

TEST_F(Indexado, OchoALaVezSobreUnRtfGrande) {
    // Eight calls at once, each on a document of 64 MiB of RTF, in a process of their own with the
    // application's pools: at most two downloads are on the disk at any time, each read a block at
    // a time, so the peak stays within twice what one extraction may take (64 MiB beside its
    // file's reading); every call still sends its whole text.
    constexpr std::uint64_t kBytes = std::uint64_t{64} << 20;
    constexpr int kLlamadas = 8;
    config(R"({"contenido":true,"filtros":["rtf"]})");
    const auto base = base_temporal();
    ASSERT_TRUE(base) << base.error();
    const auto trabajo = *base / "quendra-contenido";
    std::atomic<std::size_t> en_disco_max{0};
    const auto contar = [&](std::uint64_t) {
        std::size_t n = 0;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(trabajo, ec), fin; !ec && it != fin; it.increment(ec)) {
            if (it->is_regular_file(ec)) ++n;
        }
        std::size_t antes = en_disco_max.load();
        while (n > antes && !en_disco_max.compare_exchange_weak(antes, n)) {
        }
    };
    servidor.ajustar("GET", "/api/documentos/2024010203040*",
                     Ajuste{.tipo = "application/rtf", .tras_trozo = contar, .cuerpo_generado = kBytes});
    std::vector<std::string> argumentos{(entorno.temporal() / "informe").string(), servidor.base(), "grande.rtf"};
    for (int i = 0; i < kLlamadas; ++i) argumentos.push_back("2024010203040" + std::to_string(i));
    pruebas::Programa programa(entorno, std::string(QUENDRA_DIR_BINARIOS) + "/tests/contenido/extraer_en_paralelo", argumentos);
    ASSERT_TRUE(programa.esperar([&] { return !programa.vivo(); }, false));
    EXPECT_EQ(programa.estado(), 0);

    std::ifstream informe(argumentos[0]);
    for (int i = 0; i < kLlamadas; ++i) {
        std::string estado;
        informe >> estado;
        EXPECT_EQ(estado, "guardado") << i;
    }
    long pico_kib = 0;
    informe >> pico_kib;
    EXPECT_EQ(servidor.peticiones("GET", "/api/documentos/2024010203040*").size(), std::size_t{kLlamadas});
    const std::string cuerpo = cuerpo_contenido(std::string(LIMITE_TEXTO, 'x'));
    servidor.con_estado([&](pruebas::EstadoServidor& e) {
        for (int i = 0; i < kLlamadas; ++i) EXPECT_TRUE(e.valores["contenido.cuerpo.2024010203040" + std::to_string(i)] == cuerpo) << i;
    });
    EXPECT_GT(en_disco_max.load(), 0u);
    EXPECT_LE(en_disco_max.load(), EXTRACCIONES_A_LA_VEZ);
#if !defined(__SANITIZE_ADDRESS__)  // with AddressSanitizer the resident size measures its shadow memory
    EXPECT_GT(pico_kib, 0);
    EXPECT_LE(pico_kib, 2 * (64 << 10));
#endif
}

TEST_F(Indexado, ExtraccionQueNoLlegaACorrer) {
    // The blocking pool dropped the work unrun (the runtime stopping): an error with its text.
    servidor.anadir_documento(kClave, "texto");
    entorno_contenido_.en_bloqueante = [](std::function<void()>) {};
    const auto r = extraer("a.txt");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->estado, "error");
    EXPECT_FALSE(r->detalle.empty());
}

// --- background indexing -------------------------------------------------------------------------

class IndexadoTrasSubida : public Indexado {
protected:
    IndexadoTrasSubida() {
        entorno_contenido_ = entorno_contenido(app);
        entorno_contenido_.al_terminar_indexado = [this](const std::string&) {
            std::lock_guard l(m);
            ++terminados;
            cv.notify_all();
        };
        ruta = (entorno.temporal() / "copia" / "carta.txt").string();
        pruebas::escribir_fichero(ruta, "v1");
    }
    bool esperar_terminados(int n) {
        std::unique_lock l(m);
        // Extractions take what the machine gives them; the bound only keeps a broken test from hanging.
        return cv.wait_for(l, std::chrono::seconds(300), [&] { return terminados >= n; });
    }
    void indexar() { indexar_tras_subida(servidor.base(), "tok", kClave, ruta, entorno_contenido_); }
    std::vector<std::string> cuerpos_put() {
        std::vector<std::string> r;
        for (const auto& p : servidor.peticiones("PUT", kRutaContenido)) r.push_back(p.cuerpo);
        return r;
    }

    pruebas::AplicacionPrueba app;
    std::string ruta;
    std::mutex m;
    std::condition_variable cv;
    int terminados = 0;
};

TEST_F(Indexado, ElRuntimeSeDetieneConExtraccionesEnCola) {
    // Two extractions hold their turns at the server and three more are in line when the runtime
    // stops: the two end and answer, those in line are let go (their replies dropped, which the
    // dispatcher answers for them), nothing hangs, no work folder stays, and the line is free again.
    constexpr int kLlamadas = 5;
    std::vector<std::string> claves;
    for (int i = 0; i < kLlamadas; ++i) {
        claves.push_back("2024010203040" + std::to_string(i));
        servidor.anadir_documento(claves.back(), "texto " + std::to_string(i));
    }
    servidor.ajustar("GET", "/api/documentos/2024010203040*", Ajuste{.puerta = true});
    // Threads to spare: the calls in line reach the line, none waits for a thread.
    pruebas::AplicacionPrueba aplicacion({}, OpcionesRuntime{8, 2});
    auto entorno_app = entorno_contenido(aplicacion);
    entorno_app.admitir_servidor = pruebas::admision_de({servidor.base()});
    std::mutex mr;
    std::vector<std::string> respuestas;
    std::vector<std::weak_ptr<int>> testigos;
    const auto lanzar = [&](const std::string& clave) {
        auto testigo = std::make_shared<int>(0);
        testigos.push_back(testigo);
        aplicacion.lanzar_tarea([&, clave, testigo] {
            contenido_extraer(ParamsContenido{clave, "a.txt", servidor.base() + "/", "tok"}, entorno_app,
                              [&, testigo](std::expected<ResultadoContenido, std::string> r) {
                                  std::lock_guard l(mr);
                                  respuestas.push_back(r ? r->estado : r.error());
                              });
        });
    };
    lanzar(claves[0]);
    lanzar(claves[1]);
    const bool retenidas = servidor.esperar_retenidas(2);
    for (int i = 2; i < kLlamadas; ++i) lanzar(claves[i]);
    const bool en_cola = retenidas && pruebas::esperar_condicion([&] {
        std::size_t n = 0;
        for (const auto& c : claves) n += servidor.peticiones("GET", "/api/documentos/contenido.php/api/documentos/" + c).size();
        return n == kLlamadas;
    });
    // The two held downloads go on once the runtime has begun to stop.
    std::thread parada([&] { aplicacion.runtime().detener(); });
    const bool detenido = pruebas::esperar_condicion([&] { return aplicacion.runtime().detenido(); });
    servidor.abrir_puertas();
    parada.join();
    ASSERT_TRUE(retenidas);
    ASSERT_TRUE(en_cola);
    ASSERT_TRUE(detenido);

    std::lock_guard l(mr);
    // The two that ran answer (their extraction, handed to the stopped pool, is an error); those
    // in line that never started hold nothing any more.
    EXPECT_EQ(respuestas.size(), 2u) << ::testing::PrintToString(respuestas);
    for (const auto& t : testigos) EXPECT_TRUE(t.expired());
    const auto trabajo = std::filesystem::path(*carpeta_trabajo_contenido(kClave)).parent_path();
    EXPECT_TRUE(!std::filesystem::exists(trabajo) || std::filesystem::is_empty(trabajo));
    // Both turns are free: two are given at once, here.
    std::vector<Turno> turnos;
    for (int i = 0; i < 2; ++i) con_turno_extraccion(nullptr, [&](Turno t) { turnos.push_back(std::move(t)); });
    EXPECT_EQ(turnos.size(), 2u);
}

TEST_F(IndexadoTrasSubida, UnaEnCursoYUnaPendienteConLoUltimo) {
    // The settings are asked before the copy (is it indexed at all?) and again for the extraction:
    // the run is held at the second, once its copy is made.
    servidor.ajustar("GET", kRutaContenido, Ajuste{.veces = 1});
    servidor.ajustar("GET", kRutaContenido, Ajuste{.puerta = true, .veces = 1});
    indexar();
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    // Two saves while the first indexing runs (on its copy of "v1"): one more run, with the file as
    // it is then.
    pruebas::escribir_fichero(ruta, "v2");
    indexar();
    pruebas::escribir_fichero(ruta, "v3");
    indexar();
    servidor.abrir_puertas();
    ASSERT_TRUE(esperar_terminados(1));
    EXPECT_EQ(cuerpos_put(), (std::vector<std::string>{"{\"ocr\":0,\"texto\":\"v1\"}", "{\"ocr\":0,\"texto\":\"v3\"}"}));
    // Once it has ended, the next upload starts a new indexing.
    pruebas::escribir_fichero(ruta, "v4");
    indexar();
    ASSERT_TRUE(esperar_terminados(2));
    EXPECT_EQ(cuerpos_put().size(), 3u);
    EXPECT_EQ(cuerpos_put().back(), "{\"ocr\":0,\"texto\":\"v4\"}");
    EXPECT_FALSE(std::filesystem::exists(*carpeta_trabajo_contenido(kClave)));
}

// Nothing is copied of a file that is not indexed or is past the document limit: no extraction runs
// and nothing is sent; a file within both is indexed.
TEST_F(IndexadoTrasSubida, SoloSeCopiaLoQueSeIndexa) {
    config(R"({"contenido":true,"filtros":["txt"]})");
    std::atomic<int> extracciones{0};
    auto en_bloqueante = entorno_contenido_.en_bloqueante;
    entorno_contenido_.en_bloqueante = [&, en_bloqueante](std::function<void()> t) {
        ++extracciones;
        en_bloqueante(std::move(t));
    };
    entorno_contenido_.limite_descarga = 8;
    struct Caso {
        const char* nombre;
        std::string contenido;
        bool indexado;
    };
    const Caso casos[] = {
        {"pelicula.mp4", "12", false},
        {"largo.txt", "123456789", false},
        {"justo.txt", "12345678", true},
    };
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        ruta = (entorno.temporal() / "copia" / c.nombre).string();
        pruebas::escribir_fichero(ruta, c.contenido);
        servidor.olvidar_peticiones();
        const int antes = extracciones;
        indexar();
        ASSERT_TRUE(esperar_terminados(++n));
        EXPECT_EQ(extracciones - antes, c.indexado ? 1 : 0);
        EXPECT_EQ(cuerpos_put().size(), c.indexado ? 1u : 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(*carpeta_trabajo_contenido(kClave)));
}

TEST_F(IndexadoTrasSubida, FallosSinRastroYLaClaveSale) {
    // A file that cannot be copied ends the run quietly; the key is free again afterwards.
    ruta = (entorno.temporal() / "no-existe.txt").string();
    indexar();
    ASSERT_TRUE(esperar_terminados(1));
    EXPECT_TRUE(servidor.peticiones().empty());
    ruta = (entorno.temporal() / "copia" / "carta.txt").string();
    indexar();
    ASSERT_TRUE(esperar_terminados(2));
    EXPECT_EQ(cuerpos_put(), std::vector<std::string>{"{\"ocr\":0,\"texto\":\"v1\"}"});
}

}  // namespace
}  // namespace quendra
