// Calls as the shell delivers them ({name, payload}) and the exact reply the page gets.

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/abrir/estado.h"
#include "acciones/estado_arrastre.h"
#include "acciones/subir/estado.h"
#include "acciones/vista_previa/vista_previa.h"
#include "comandos/tabla_comandos.h"
#include "llamar.h"
#include "soporte/aplicacion_prueba.h"

namespace quendra {
namespace {

using pruebas::AplicacionPrueba;
using pruebas::llamar;

EstadoAbrir estado_abrir;
EstadoAbrir* const kAbrir = &estado_abrir;
EstadoSubir estado_subir;
EstadoSubir* const kSubir = &estado_subir;
EstadoVistaPrevia estado_vista_previa;
EstadoVistaPrevia* const kVista = &estado_vista_previa;

const std::vector<std::uint8_t> kBytes{1, 2, 3};

struct Caso {
    std::string nombre;
    CargaComando carga;
    std::string esperado;
};

void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.nombre << " ";
    if (const auto* t = std::get_if<std::string>(&c.carga)) {
        *os << (t->size() > 120 ? t->substr(0, 120) + "..." : *t);
    } else {
        *os << "<bytes>";
    }
}

std::string anidado(int profundidad) {
    return std::string(profundidad, '[') + std::string(profundidad, ']');
}

const std::string kFichero = R"({"c":"1","r":"a.txt","t":1,"m":)";
const std::string kZona = R"({"id":"z","area":"0,0,1,1","pagina":1,"psm":6})";
const std::string kFirma = R"({"id":"f1","clave":"123","nombre":"a.pdf","servidor":"https://s","token":"t"})";

const std::vector<Caso> kCasos = {
    // Commands without JSON arguments ignore whatever the payload holds, bytes included.
    {"version_cmd", std::string("{}"), R"(ok:"0.2.52")"},
    {"version_cmd", kBytes, R"(ok:"0.2.52")"},
    {"version_cmd", std::string(""), R"(ok:"0.2.52")"},
    {"version_cmd", std::string("not json"), R"(ok:"0.2.52")"},
    {"arrastre_cancelar", std::string(R"({"x":1})"), "ok:null"},
    {"ocr_doc_cancelar", std::string("{}"), "ok:null"},
    {"ocr_doc_estado", kBytes, R"(ok:{"activo":false,"pagina":0,"total":0})"},
    {"arrastre_cancelar", kBytes, "ok:null"},

    // A bytes payload refuses the first JSON argument, optional ones too.
    {"bajada_pausar", kBytes,
     "err:invalid args `id` for command `bajada_pausar`: command bajada_pausar expected a value for key id but "
     "the IPC call used a bytes payload"},
    {"guardar_configuracion_cmd", kBytes,
     "err:invalid args `servidor` for command `guardar_configuracion_cmd`: command guardar_configuracion_cmd "
     "expected a value for key servidor but the IPC call used a bytes payload"},

    // Keys: exact and case-sensitive; undeclared ones ignored; a repeated key keeps its later value; a
    // payload that is not an object has no members.
    {"bajada_pausar", std::string("{}"),
     "err:invalid args `id` for command `bajada_pausar`: command bajada_pausar missing required key id"},
    {"bajada_pausar", std::string(""),
     "err:invalid args `id` for command `bajada_pausar`: command bajada_pausar missing required key id"},
    {"bajada_pausar", std::string(R"({"ID":"b1"})"),
     "err:invalid args `id` for command `bajada_pausar`: command bajada_pausar missing required key id"},
    {"bajada_pausar", std::string(R"(["b1"])"),
     "err:invalid args `id` for command `bajada_pausar`: command bajada_pausar missing required key id"},
    {"bajada_pausar", std::string(R"({"id":"b1","sobra":[1,{"x":null}],"Id":7})"),
     "err:bajada no encontrada"},
    {"bajada_pausar", std::string(R"({"id":5,"id":"b1"})"), "err:bajada no encontrada"},
    // A number too large for a double is refused only where an argument reads it.
    {"bajada_pausar", std::string(R"({"escala":1e400,"id":"b1"})"),
     "err:bajada no encontrada"},
    {"bajada_pausar", std::string(R"({"id":-1e400})"),
     "err:invalid args `id` for command `bajada_pausar`: number out of range"},
    {"bajada_pausar", std::string(R"({"id":null})"),
     "err:invalid args `id` for command `bajada_pausar`: invalid type: null, expected a string"},
    {"bajada_pausar", std::string(R"({"id":["b1"]})"),
     "err:invalid args `id` for command `bajada_pausar`: invalid type: sequence, expected a string"},

    // The first failing argument decides; later ones are not read.
    {"bajada_crear", std::string(R"({"servidor":"s","token":"t","bytesTotal":-1})"),
     "err:invalid args `destino` for command `bajada_crear`: command bajada_crear missing required key destino"},
    {"bajada_crear", std::string(R"({"destino":"d","servidor":"s","token":"t","bytes_total":5})"),
     "err:invalid args `bytesTotal` for command `bajada_crear`: command bajada_crear missing required key "
     "bytesTotal"},

    // u64 at and past its limits.
    {"bajada_crear", std::string(R"({"destino":"d","servidor":"s","token":"t","bytesTotal":18446744073709551615})"),
     "err:destino no valido"},
    {"bajada_crear", std::string(R"({"destino":"d","servidor":"s","token":"t","bytesTotal":0})"),
     "err:destino no valido"},
    {"bajada_crear", std::string(R"({"destino":"d","servidor":"s","token":"t","bytesTotal":18446744073709551616})"),
     "err:invalid args `bytesTotal` for command `bajada_crear`: invalid value: integer `18446744073709551616`, "
     "expected u64"},
    {"bajada_crear", std::string(R"({"destino":"d","servidor":"s","token":"t","bytesTotal":-1})"),
     "err:invalid args `bytesTotal` for command `bajada_crear`: invalid value: integer `-1`, expected u64"},
    {"bajada_crear", std::string(R"({"destino":"d","servidor":"s","token":"t","bytesTotal":1.0})"),
     "err:invalid args `bytesTotal` for command `bajada_crear`: invalid type: floating point `1.0`, expected u64"},
    {"bajada_crear", std::string(R"({"destino":"d","servidor":"s","token":"t","bytesTotal":1e3})"),
     "err:invalid args `bytesTotal` for command `bajada_crear`: invalid type: floating point `1000.0`, expected "
     "u64"},
    {"bajada_crear", std::string(R"({"destino":"d","servidor":"s","token":"t","bytesTotal":"5"})"),
     "err:invalid args `bytesTotal` for command `bajada_crear`: invalid type: string \"5\", expected u64"},

    // u32 at and past its limits.
    // An id no question has: nothing to answer, and null.
    {"resolver_conflicto", std::string(R"({"id":4294967295,"eleccion":{"resolucion":"omitir","aplicar_a_todos":false}})"),
     "ok:null"},
    {"resolver_conflicto", std::string(R"({"id":4294967296,"eleccion":{"resolucion":"omitir","aplicar_a_todos":false}})"),
     "err:invalid args `id` for command `resolver_conflicto`: invalid value: integer `4294967296`, expected u32"},
    {"resolver_conflicto", std::string(R"({"id":-1,"eleccion":{"resolucion":"omitir","aplicar_a_todos":false}})"),
     "err:invalid args `id` for command `resolver_conflicto`: invalid value: integer `-1`, expected u32"},
    {"resolver_conflicto", std::string(R"({"id":1.5,"eleccion":{"resolucion":"omitir","aplicar_a_todos":false}})"),
     "err:invalid args `id` for command `resolver_conflicto`: invalid type: floating point `1.5`, expected u32"},
    {"resolver_conflicto", std::string(R"({"id":1,"eleccion":{}})"),
     "err:invalid args `eleccion` for command `resolver_conflicto`: missing field `resolucion`"},
    {"resolver_conflicto", std::string(R"({"id":1,"eleccion":"omitir"})"),
     "err:invalid args `eleccion` for command `resolver_conflicto`: invalid type: string \"omitir\", expected "
     "struct EleccionConflicto"},

    // bytes: integers 0..255.
    {"guardar_y_mostrar", std::string(R"({"nombre":"a.bin","datos":[0,255,7]})"),
     "err:nombre o tipo de fichero no permitido"},
    {"guardar_y_mostrar", std::string(R"({"nombre":"a.bin","datos":[]})"), "err:tamano de fichero no permitido"},
    {"guardar_y_mostrar", std::string(R"({"nombre":"a.bin","datos":[0,256]})"),
     "err:invalid args `datos` for command `guardar_y_mostrar`: invalid value: integer `256`, expected u8"},
    {"guardar_y_mostrar", std::string(R"({"nombre":"a.bin","datos":[-1]})"),
     "err:invalid args `datos` for command `guardar_y_mostrar`: invalid value: integer `-1`, expected u8"},
    {"guardar_y_mostrar", std::string(R"({"nombre":"a.bin","datos":[1,2.5]})"),
     "err:invalid args `datos` for command `guardar_y_mostrar`: invalid type: floating point `2.5`, expected u8"},
    {"guardar_y_mostrar", std::string(R"({"nombre":"a.bin","datos":"AAEC"})"),
     "err:invalid args `datos` for command `guardar_y_mostrar`: invalid type: string \"AAEC\", expected a "
     "sequence"},

    // i64 inside a record, at and past its limits.
    // (The body refuses the name, which shows that the numbers decoded.)
    {"arrastre_nativo",
     std::string(R"({"servidor":"s","token":"t","ficheros":[{"c":"1","r":"a/b","t":1,"m":9223372036854775807}]})"),
     "err:nombre no valido"},
    {"arrastre_nativo",
     std::string(R"({"servidor":"s","token":"t","ficheros":[{"c":"1","r":"a/b","t":1,"m":-9223372036854775808}]})"),
     "err:nombre no valido"},
    {"arrastre_nativo", std::string(R"({"servidor":"s","token":"t","ficheros":[)" + kFichero + "9223372036854775808}]}"),
     "err:invalid args `ficheros` for command `arrastre_nativo`: invalid value: integer `9223372036854775808`, "
     "expected i64"},
    {"arrastre_nativo",
     std::string(R"({"servidor":"s","token":"t","ficheros":[)" + kFichero + "-9223372036854775809}]}"),
     "err:invalid args `ficheros` for command `arrastre_nativo`: invalid value: integer `-9223372036854775809`, "
     "expected i64"},
    {"arrastre_nativo", std::string(R"({"servidor":"s","token":"t","ficheros":[["1","a.txt",1]]})"),
     "err:invalid args `ficheros` for command `arrastre_nativo`: invalid length 3, expected struct FicheroBajada "
     "with 4 elements"},

    // Optional arguments: missing or null give none; another kind is refused, not taken as none.
    {"bajada_reanudar", std::string(R"({"id":"b1"})"), "err:bajada no encontrada"},
    {"bajada_reanudar", std::string(R"({"id":"b1","token":null,"servidor":null})"),
     "err:bajada no encontrada"},
    {"bajada_reanudar", std::string(R"({"id":"b1","token":5})"),
     "err:invalid args `token` for command `bajada_reanudar`: invalid type: integer `5`, expected a string"},
    {"bajada_reanudar", std::string(R"({"id":"b1","token":"t","servidor":false})"),
     "err:invalid args `servidor` for command `bajada_reanudar`: invalid type: boolean `false`, expected a string"},
    {"ocr_estado", std::string(R"({"config":{"dpi":4294967296}})"),
     "err:invalid args `config` for command `ocr_estado`: invalid value: integer `4294967296`, expected u32"},

    // map: every value a string.
    // Without "servidor" an open does nothing at all.
    {"abrir_documento_cmd", std::string(R"({"params":{"clave":"1","token":"t"}})"), "ok:null"},
    {"abrir_documento_cmd", std::string(R"({"params":{"clave":1}})"),
     "err:invalid args `params` for command `abrir_documento_cmd`: invalid type: integer `1`, expected a string"},
    {"subir_carpeta_cmd", std::string(R"({"params":[]})"),
     "err:invalid args `params` for command `subir_carpeta_cmd`: invalid type: sequence, expected a map"},

    // any: required, null accepted; nesting capped at 128.
    {"vista_previa_mostrar", std::string("{}"),
     "err:invalid args `carga` for command `vista_previa_mostrar`: command vista_previa_mostrar missing required "
     "key carga"},
    {"vista_previa_mostrar", std::string(R"({"carga":null})"), "ok:null"},
    {"vista_previa_mostrar", std::string(R"({"carga":)" + anidado(127) + "}"), "ok:null"},
    {"vista_previa_mostrar", std::string(R"({"carga":)" + anidado(128) + "}"),
     "err:invalid args `carga` for command `vista_previa_mostrar`: recursion limit exceeded at line 1 column 137"},

    // booleans.
    {"chat_ventana_pin", std::string(R"({"encima":"true"})"),
     "err:invalid args `encima` for command `chat_ventana_pin`: invalid type: string \"true\", expected a boolean"},
    {"chat_ventana_pin", std::string(R"({"encima":1})"),
     "err:invalid args `encima` for command `chat_ventana_pin`: invalid type: integer `1`, expected a boolean"},

    // A payload that is not JSON at all refuses the first JSON argument with the reader's text.
    {"bajada_pausar", std::string(R"({"id":)"),
     "err:invalid args `id` for command `bajada_pausar`: EOF while parsing a value at line 1 column 6"},

    // Asynchronous commands: the refusal comes later, from the task, with the same texts.
    {"autofirma_firmar", std::string(R"({"p":{}})"),
     "err:invalid args `p` for command `autofirma_firmar`: missing field `id`"},
    {"autofirma_firmar", std::string(R"({"p":)" + kFirma + "}"),
     "err:El servidor \"https://s\" no es el servidor configurado en Quendra Dazo: el documento no se firma."},
    {"guardar_configuracion_cmd", std::string(R"({"servidor":"https://s","autoinicio":1})"),
     "err:invalid args `autoinicio` for command `guardar_configuracion_cmd`: invalid type: integer `1`, expected "
     "a boolean"},
    {"lectura_ocr_zonas", std::string(R"({"ruta":"a.pdf","zonas":[["z","0,0,1,1"]]})"),
     "err:invalid args `zonas` for command `lectura_ocr_zonas`: invalid length 2, expected struct ZonaOcr with 4 "
     "elements"},
    {"lectura_ocr_zonas", std::string(R"({"ruta":"no-existe/a.pdf","zonas":[)" + kZona + R"(],"config":{"dpi":300}})"),
     "err:el documento no existe"},
    {"sqlserver_fila", std::string(R"({"conexion":{"cadena":"c","tabla":"t","clave":"k"},"claveVal":"v","cols":[1]})"),
     "err:invalid args `cols` for command `sqlserver_fila`: invalid type: integer `1`, expected a string"},
    {"listar_docs", std::string("{}"), "ok:[]"},
};

class Despacho : public ::testing::TestWithParam<Caso> {};

TEST_P(Despacho, RespuestaExacta) {
    const Caso& caso = GetParam();
    AplicacionPrueba app;
    app.fijar_estados(kAbrir, kSubir, kVista);
    const auto r = llamar(app, caso.nombre, caso.carga);
    ASSERT_TRUE(r.manejado);
    EXPECT_EQ(r.respuesta, caso.esperado);
    // Synchronous commands reply in place; asynchronous ones start exactly one task and reply from it.
    const Comando* c = buscar_comando(caso.nombre);
    ASSERT_NE(c, nullptr);
    if (c->modo == Modo::sincrono) {
        EXPECT_TRUE(r.respondida_al_volver);
        EXPECT_EQ(app.tareas_lanzadas(), 0u);
    } else {
        EXPECT_EQ(app.tareas_lanzadas(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, Despacho, ::testing::ValuesIn(kCasos));

TEST(DespachoNombres, UnNombreSinComandoNoSeResponde) {
    AplicacionPrueba app;
    for (const char* nombre : {"arrastre_prueba", "bajar_fichero", "comprobar_conflictos", "crear_carpetas",
                               "Version_cmd", "version_cmd "}) {
        bool llamado = false;
        LlamadaComando l{nombre, std::string("{}"), "main", "", [&](RespuestaComando) { llamado = true; }};
        EXPECT_FALSE(despachar_comando(app, std::move(l))) << nombre;
        EXPECT_FALSE(llamado) << nombre;
    }
    EXPECT_EQ(app.tareas_lanzadas(), 0u);
}

TEST(DespachoEstados, UnEstadoNoRegistradoSeRechazaSinPrefijo) {
    AplicacionPrueba app;  // no managed states
    EXPECT_EQ(llamar(app, "listar_docs", std::string("{}")).respuesta,
              "err:state `EstadoAbrir` not registered for key `estado` of command `listar_docs`");
    EXPECT_EQ(llamar(app, "resolver_conflicto", std::string(R"({"id":"x"})")).respuesta,
              "err:state `EstadoSubir` not registered for key `estado` of command `resolver_conflicto`");
    // `app` comes first and never fails; the state is read before the page's arguments.
    EXPECT_EQ(llamar(app, "vista_previa_mostrar", kBytes).respuesta,
              "err:state `EstadoVistaPrevia` not registered for key `estado` of command `vista_previa_mostrar`");
}

// A file handed to `guardar_y_mostrar`, as a page writes it: every byte 255, the longest form. Built
// in one buffer: large payloads cost their first touch of memory, not copies.
std::string carga_guardar(std::size_t bytes, bool datos_primero = false) {
    // A type no save takes: the call is refused after decoding, before anything reaches the disk.
    const std::string_view nombre = R"("nombre":"informe.bin")";
    std::string carga;
    carga.reserve(nombre.size() + 4 * bytes + 16);
    carga += datos_primero ? "{" : "{" + std::string(nombre) + ",";
    carga += R"("datos":[)";
    for (std::size_t k = 0; k < bytes; ++k) carga += k == 0 ? "255" : ",255";
    carga += "]";
    carga += datos_primero ? "," + std::string(nombre) + "}" : "}";
    return carga;
}

// The call decoded by the command's own table entry within the given bounds.
std::string con_limites(std::string_view comando, std::string texto, LimitesCarga limites) {
    AplicacionPrueba app;
    const CargaComando carga = std::move(texto);
    const Comando* c = buscar_comando(comando);
    ContextoLlamada contexto(app, c->nombre, carga, VentanaLlamada{"main", "quendra-app://localhost"}, limites);
    return pruebas::como_texto(c->ejecutar(contexto));
}

TEST(DespachoCarga, UnaCargaPasadaDeSusLimitesNombraElArgumentoQueLosPasa) {
    // 4034 bytes; `nombre` is read first, and comes first or last in the text.
    const std::string carga = carga_guardar(1000);
    const std::string rechazo =
        "err:invalid args `datos` for command `guardar_y_mostrar`: payload of 4034 bytes is larger than "
        "the limit of 4000 bytes";
    EXPECT_EQ(con_limites("guardar_y_mostrar", carga, {4000, 100}), rechazo);
    EXPECT_EQ(con_limites("guardar_y_mostrar", carga_guardar(1000, true), {4000, 100}), rechazo);
    // At the bound it is read; the bytes of the file are not counted as nodes, a list of records is.
    EXPECT_EQ(con_limites("guardar_y_mostrar", carga, {4034, 2}), "err:nombre o tipo de fichero no permitido");
    const std::string ficheros = R"({"id":"b1","ficheros":[)" + kFichero + "1}," + kFichero + R"(2}],"carpetas":[]})";
    EXPECT_EQ(con_limites("bajada_anadir", ficheros, {1000, 13}),
              "err:bajada no encontrada");
    EXPECT_EQ(con_limites("bajada_anadir", ficheros, {1000, 10}),
              "err:invalid args `ficheros` for command `bajada_anadir`: payload holds more than 10 values");
    // Commands without JSON arguments never look at the payload.
    EXPECT_EQ(con_limites("version_cmd", carga, {10, 1}), R"(ok:"0.2.52")");
}

// The bounds the dispatcher really uses let through a file well past what 64 MiB of text held (about
// 18 MB), written in its longest form; the one-per-element bytes reach the body as they came. The
// payload is parsed away from the calling thread, and the body then runs on it.
TEST(DespachoCarga, UnFicheroGrandeSeDecodifica) {
    static std::thread::id hilo_prueba;
    hilo_prueba = std::this_thread::get_id();
    constexpr std::size_t kBytesFichero = 17'000'000;  // 68 MB of text, past the old 67108864
    const Comando c = registrar("guardar_y_mostrar", Modo::sincrono, "string",
                                argumentos(arg::app, arg::texto("nombre"), arg::octetos("datos")),
                                [](Aplicacion&, std::string nombre,
                                   std::vector<std::uint8_t> datos) -> std::expected<std::string, std::string> {
                                    if (std::this_thread::get_id() != hilo_prueba) return "otro hilo";
                                    const bool todos = std::all_of(datos.begin(), datos.end(),
                                                                   [](std::uint8_t b) { return b == 255; });
                                    return nombre + " " + std::to_string(datos.size()) + (todos ? " 255" : " ?");
                                });
    AplicacionPrueba app;
    auto respuesta = std::make_shared<std::promise<std::string>>();
    auto futuro = respuesta->get_future();
    LlamadaComando llamada{"guardar_y_mostrar", carga_guardar(kBytesFichero), "main", "quendra-app://localhost",
                           [respuesta](RespuestaComando r) { respuesta->set_value(pruebas::como_texto(r)); }};
    ejecutar_comando(app, c, std::move(llamada));
    EXPECT_NE(futuro.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // However long the parse takes on a busy machine (the test runner's timeout bounds a hung one).
    while (futuro.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        app.atender_hilo_principal();
    }
    EXPECT_EQ(futuro.get(), R"(ok:"informe.bin 17000000 255")");
}

TEST(DespachoModos, CadaComandoRespondeEnSuModo) {
    // These reach outside the machine (a browser, the signing program's download site) whatever
    // they are given; their own tests run them against local stand-ins.
    const std::vector<std::string_view> hacia_fuera = {"autofirma_abrir_web", "autofirma_instalar"};
    for (const auto& c : tabla_comandos()) {
        SCOPED_TRACE(std::string(c.nombre));
        if (std::ranges::find(hacia_fuera, c.nombre) != hacia_fuera.end()) continue;
        AplicacionPrueba app;
        app.fijar_estados(kAbrir, kSubir, kVista);
        const auto r = llamar(app, std::string(c.nombre), std::string("{}"), [&app] { app.atender_hilo_principal(); });
        ASSERT_TRUE(r.manejado);
        ASSERT_TRUE(r.respuesta.has_value());
        if (c.modo == Modo::sincrono) {
            EXPECT_TRUE(r.respondida_al_volver);
            EXPECT_EQ(app.tareas_lanzadas(), 0u);
        } else {
            EXPECT_EQ(app.tareas_lanzadas(), 1u);
        }
        // A command whose body is not built answers the one "not available" text once its arguments
        // decode, never a success.
        const bool sin_json = std::none_of(c.argumentos.begin(), c.argumentos.end(),
                                           [](const auto& a) { return a.clase == ClaseArgumento::json; });
        if (!c.disponible && sin_json) {
            EXPECT_EQ(*r.respuesta, "err:" + std::string(c.nombre) + ": todavia no disponible en esta version");
        }
    }
}

TEST(CuerposPropios, ArrastreCancelarAvanzaElContadorCadaVez) {
    AplicacionPrueba app;
    const auto antes = contador_arrastre().load();
    EXPECT_EQ(llamar(app, "arrastre_cancelar", std::string("{}")).respuesta, "ok:null");
    EXPECT_EQ(llamar(app, "arrastre_cancelar", std::string("{}")).respuesta, "ok:null");
    EXPECT_EQ(contador_arrastre().load(), antes + 2);
    // A drag-out that kept the value before the cancel is no longer current.
    EXPECT_FALSE(arrastre_vigente(antes));
    EXPECT_TRUE(arrastre_vigente(antes + 2));
}

}  // namespace
}  // namespace quendra
