// The page bridge end to end with real pages: admission by window and origin, replies (JSON, bytes,
// from another thread, held past a navigation), frames of another origin, events to pages of refused
// origins.


#include "app/arranque/runtime.h"
#include "comandos/despachador.h"
#include "con_shell.h"
#include "servidor_pruebas.h"
#include "shell/aplicacion_qt.h"
#include "shell/puente.h"

namespace quendra::pruebas {
namespace {

using shell::EventoPagina;
using shell::EventoVentana;
using shell::TipoEventoVentana;
using nlohmann::json;

const char* const kPaginaPuente = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>prueba</title></head><body>pagina de prueba</body></html>)html";

struct CasoLlamada {
    std::string clave;
    std::string llamada;
    std::string esperado;
};

TEST_F(ConShell, PaginaDeLocalhost3000LlamaComandosYRecibeSusRespuestas) {
    ServidorPaginas servidor(3000);
    servidor.pagina("/pagina.html", kPaginaPuente);
    ASSERT_TRUE(servidor.iniciar());
    QWebEnginePage* p = abrir("main", "http://localhost:3000/pagina.html?x=1#y");
    ASSERT_NE(p, nullptr);

    const std::vector<CasoLlamada> casos = {
        {"docs", "quendra.invoke('listar_docs', {a: 1, b: 'x'})",
         R"({"ok":true,"v":[{"clave":"k1","nombre":"Informe.docx","ruta":"/tmp/k1","estado":"Abierto"}]})"},
        {"version", "quendra.invoke('version_cmd')", R"({"ok":false,"e":"Command version_cmd not allowed by ACL"})"},
        {"sin_manejador", "quendra.invoke('crear_carpetas', {})",
         R"({"ok":false,"e":"Command crear_carpetas not allowed by ACL"})"},
        {"mayusculas", "quendra.invoke('Listar_docs')", R"({"ok":false,"e":"Command Listar_docs not allowed by ACL"})"},
        {"blanco", "quendra.invoke('listar_docs ')", R"({"ok":false,"e":"Command listar_docs  not allowed by ACL"})"},
        {"no_encontrado", "quendra.invoke('abrir_url_cmd', {url: 'https://x'})",
         R"({"ok":false,"e":"Command abrir_url_cmd not found"})"},
        {"otro_hilo", "quendra.invoke('sqlserver_fila', {})", R"({"ok":true,"v":{"desde":"otro hilo"}})"},
        {"error", "quendra.invoke('espacio_libre', {})", R"({"ok":false,"e":"sin cuerpo en la prueba"})"},
    };
    for (const auto& c : casos) EXPECT_EQ(resultado(p, c.clave, c.llamada), c.esperado) << c.clave;

    // Refused names never reached the dispatcher; admitted ones arrived with the page's window and
    // the origin the engine reports.
    std::vector<std::string> nombres;
    for (const auto& l : doble.llamadas()) {
        nombres.push_back(l.nombre);
        EXPECT_EQ(l.ventana, "main");
        EXPECT_EQ(l.origen, "http://localhost:3000");
    }
    EXPECT_EQ(nombres, (std::vector<std::string>{"listar_docs", "abrir_url_cmd", "sqlserver_fila", "espacio_libre"}));
    EXPECT_EQ(std::get<std::string>(doble.llamadas().front().carga), R"({"a":1,"b":"x"})");
}

TEST_F(ConShell, ConElDespachadorRealUnComandoEnLineaResponde) {
    Runtime runtime;
    shell::AplicacionQt aplicacion(armazon(), {}, {[&](std::function<void()> t) { runtime.lanzar(std::move(t)); },
                                                   [&](std::function<void()> t) { runtime.lanzar_bloqueante(std::move(t)); }});
    despachador = [&](LlamadaComando l) { return despachar_comando(aplicacion, std::move(l)); };
    ServidorPaginas servidor(3000);
    servidor.pagina("/pagina.html", kPaginaPuente);
    ASSERT_TRUE(servidor.iniciar());
    QWebEnginePage* p = abrir("main", "http://localhost:3000/pagina.html");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(resultado(p, "estado", "quendra.invoke('ocr_doc_estado')"),
              R"({"ok":true,"v":{"activo":false,"pagina":0,"total":0}})");
    EXPECT_EQ(resultado(p, "sin_manejador", "quendra.invoke('bajar_fichero', {})"),
              R"({"ok":false,"e":"Command bajar_fichero not allowed by ACL"})");
    EXPECT_EQ(resultado(p, "version", "quendra.invoke('version_cmd')"),
              R"({"ok":false,"e":"Command version_cmd not allowed by ACL"})");
    // A synchronous call with a large payload (past 64 KiB) is parsed off the main thread; a small
    // one made right after it still runs, and is answered, after it.
    EXPECT_EQ(resultado(p, "orden", R"((async () => {
        const orden = [];
        const grande = quendra.invoke('bajada_pausar', {id: 'b1', relleno: new Array(30000).fill({})})
            .catch(e => { orden.push('grande: ' + e); });
        const pequena = quendra.invoke('bajada_pausar', {id: 'b2'}).catch(e => { orden.push('pequena: ' + e); });
        await Promise.all([grande, pequena]);
        return orden;
    })())"),
              R"({"ok":true,"v":["grande: bajada no encontrada","pequena: bajada no encontrada"]})");
    armazon().destruir("main");
    runtime.detener();
}

TEST_F(ConShell, LaMismaPaginaDesde127001EsRechazada) {
    ServidorPaginas servidor(3000);
    servidor.pagina("/pagina.html", kPaginaPuente);
    ASSERT_TRUE(servidor.iniciar());
    // The same host by its address instead of the name localhost.
    QWebEnginePage* p = abrir("main", "http://127.0.0.1:3000/pagina.html");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(resultado(p, "docs", "quendra.invoke('listar_docs', {})"),
              R"({"ok":false,"e":"Command listar_docs not allowed by ACL"})");
    // Nor may it listen or emit.
    EXPECT_EQ(resultado(p, "escuchar", "quendra.listen('x', function () {})"),
              R"({"ok":false,"e":"Command evento:escuchar not allowed by ACL"})");
    EXPECT_EQ(resultado(p, "emitir", "quendra.emit('x', {})"),
              R"({"ok":false,"e":"Command evento:emitir not allowed by ACL"})");
    EXPECT_TRUE(doble.llamadas().empty());
}

TEST_F(ConShell, UnMarcoDeOtroOrigenNoEncuentraElPuente) {
    ServidorPaginas marco;
    marco.pagina("/qwebchannel.js", cliente_canal(), "text/javascript");
    marco.pagina("/marco.html", R"html(<!DOCTYPE html><html><body>
<script src="/qwebchannel.js"></script>
<script>
var informe = { quendra: typeof window.quendra, qt: typeof window.qt };
// Whatever transport this frame can reach, its own or a fresh same-origin child's, it tries to call.
function intentar(t) {
  try {
    new QWebChannel(t, function (c) { c.objects.quendra.invocar('marco', '1', 'listar_docs', 'json', '{"desde":"marco"}'); });
  } catch (e) {}
}
if (window.qt && window.qt.webChannelTransport) intentar(window.qt.webChannelTransport);
var hijo = document.createElement('iframe');
document.body.appendChild(hijo);
var qtHijo = hijo.contentWindow.qt;
if (qtHijo && qtHijo.webChannelTransport) intentar(qtHijo.webChannelTransport);
parent.postMessage(informe, '*');
</script></body></html>)html");
    ASSERT_TRUE(marco.iniciar());
    ServidorPaginas principal(3000);
    principal.pagina("/padre.html", R"html(<!DOCTYPE html><html><body>
<script>
window.__marco = undefined;
window.addEventListener('message', function (e) { window.__marco = e.data; });
fetch('quendra-app://local/styles.css').then(function () { window.__fetch = 'leido'; },
                                             function () { window.__fetch = 'rechazado'; });
</script>
<iframe src="http://127.0.0.1:)html" + std::to_string(marco.puerto()) + R"html(/marco.html"></iframe>
<iframe src="quendra-app://local/index.html"></iframe>
</body></html>)html");
    ASSERT_TRUE(principal.iniciar());

    QWebEnginePage* p = abrir("main", "http://localhost:3000/padre.html");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(esperar_valor(p, "window.__marco"), R"({"quendra":"undefined","qt":"undefined"})");
    EXPECT_EQ(esperar_valor(p, "window.__fetch"), "\"rechazado\"");
    // The main frame's own call, made after the frame's attempts, is the only one that arrives.
    EXPECT_EQ(resultado(p, "principal", "quendra.invoke('listar_docs', {desde: 1})")
                  .substr(0, 10),
              R"({"ok":true)");
    ASSERT_EQ(doble.llamadas().size(), 1u);
    EXPECT_EQ(std::get<std::string>(doble.llamadas()[0].carga), R"({"desde":1})");
    // No local file was served to the remote page, neither framed nor fetched.
    for (const auto& r : armazon().esquema_local().registro()) EXPECT_FALSE(r.servida) << r.ruta.toStdString();
}

// A page that records, through the page interface, what reaches it: its listening, the event
// "prueba" and the answers to the calls it makes with pedir().
const char* const kPaginaInterfaz = R"html(<!DOCTYPE html><html><body>
<script>
window.__orden = [];
window.__valores = {};
quendra.listen('prueba', function () { window.__orden.push('evento:prueba'); })
  .then(function () { window.__orden.push('escucha:true'); }, function () { window.__orden.push('escucha:false'); });
window.pedir = function (id, nombre) {
  quendra.invoke(nombre || 'listar_docs', {}).then(
    function (v) { window.__orden.push('respuesta:' + id + ':true'); window.__valores[id] = v; },
    function (e) { window.__orden.push('respuesta:' + id + ':false'); window.__valores[id] = e; });
};
</script></body></html>)html";

// What the bridge sends to its page, as the channel hands it over: answers and events.
struct Salida {
    std::vector<std::string> respuestas;  // "<id>:<ok>:<value>"
    std::vector<std::string> eventos;
};

void registrar_salida(shell::PuentePagina* puente, QObject* contexto, Salida& salida) {
    QObject::connect(puente, &shell::PuentePagina::respuesta, contexto,
                     [&salida](const QString&, const QString& id, bool ok, const QString&, const QString& valor) {
                         salida.respuestas.push_back(id.toStdString() + ":" + (ok ? "true" : "false") + ":" +
                                                     valor.toStdString());
                     });
    QObject::connect(puente, &shell::PuentePagina::evento, contexto,
                     [&salida](const QString& nombre, const QString&) { salida.eventos.push_back(nombre.toStdString()); });
}

TEST_F(ConShell, LosEventosSoloLleganAPaginasDeOrigenesAdmitidos) {
    ServidorPaginas servidor(3000);
    servidor.pagina("/interfaz.html", kPaginaInterfaz);
    ASSERT_TRUE(servidor.iniciar());
    struct Caso {
        std::string direccion;
        std::string esperado;
        std::vector<std::string> eventos_enviados;
    };
    const std::vector<Caso> casos = {
        {"http://localhost:3000/interfaz.html", R"(["escucha:true","evento:prueba","respuesta:2:true"])", {"prueba"}},
        {"http://127.0.0.1:3000/interfaz.html", R"(["escucha:false","respuesta:2:false"])", {}},
    };
    for (const auto& c : casos) {
        QWebEnginePage* p = abrir("main", c.direccion);
        ASSERT_NE(p, nullptr);
        Salida salida;
        QObject contexto;
        registrar_salida(armazon().ventana("main")->puente(), &contexto, salida);
        ASSERT_TRUE(esperar([&] { return evaluar(p, "window.__orden.length") == "1"; }));
        armazon().emitir("prueba", R"({"n":1})", std::nullopt);
        // The event is posted before the page's next call; its reply follows any event sent to it.
        evaluar(p, "window.pedir('2'), true");
        ASSERT_TRUE(esperar([&] { return evaluar(p, "window.__orden").find("respuesta:2") != std::string::npos; }));
        EXPECT_EQ(evaluar(p, "window.__orden"), c.esperado) << c.direccion;
        EXPECT_EQ(salida.eventos, c.eventos_enviados) << c.direccion;
        armazon().destruir("main");
        esperar([&] { return armazon().ventana("main") == nullptr; });
    }
}

// A call made by one document, its reply held by the command while the window goes elsewhere. The
// reply must reach no later document: not another origin's page, nor the same page reloaded: the
// bridge never sends it. A navigation that leaves the document in place (a download) still ends
// the call: the page hears that once, and the late reply never.
TEST_F(ConShell, UnaRespuestaRetenidaNoLlegaAlDocumentoQueSustituyeAlQueLlamo) {
    ServidorPaginas ajeno;  // an origin the table does not admit
    ajeno.pagina("/interfaz.html", kPaginaInterfaz);
    ASSERT_TRUE(ajeno.iniciar());
    ServidorPaginas servidor(3000);
    servidor.pagina("/interfaz.html", kPaginaInterfaz);
    servidor.pagina("/fichero.bin", "abc", "application/octet-stream");
    ASSERT_TRUE(servidor.iniciar());
    doble.retener("sqlserver_listar");

    const std::string terminada = "la orden sqlserver_listar termino sin respuesta: la pagina cambio";
    // Whether the window's document has heard something that starts with `prefijo`.
    auto oyo = [](QWebEnginePage* p, const std::string& prefijo) {
        return evaluar(p, "(window.__orden || []).some(function (x) { return x.startsWith('" + prefijo + "'); })") ==
               "true";
    };
    struct Caso {
        std::string nombre;
        std::function<void(QWebEnginePage*)> irse;
        std::string esperado;     // what the window's document has heard at the end
        std::string respuesta_9;  // the answer it heard to the held call, if any
    };
    const std::vector<Caso> casos = {
        {"otro origen",
         [&](QWebEnginePage*) {
             armazon().navegar("main", "http://127.0.0.1:" + std::to_string(ajeno.puerto()) + "/interfaz.html");
         },
         R"(["escucha:false","respuesta:2:false"])", ""},
        {"recarga", [](QWebEnginePage* p) { p->triggerAction(QWebEnginePage::Reload); },
         R"(["escucha:true","respuesta:2:true"])", ""},
        {"descarga", [](QWebEnginePage* p) { p->runJavaScript(QStringLiteral("location.href = '/fichero.bin'")); },
         R"(["escucha:true","respuesta:9:false","respuesta:2:true"])", json(terminada).dump()},
    };
    for (const auto& c : casos) {
        QWebEnginePage* p = abrir("main", "http://localhost:3000/interfaz.html");
        ASSERT_NE(p, nullptr);
        Salida salida;
        QObject contexto;
        registrar_salida(armazon().ventana("main")->puente(), &contexto, salida);
        ASSERT_TRUE(esperar([&] { return evaluar(p, "window.__orden.length") == "1"; }));
        evaluar(p, "window.pedir('9', 'sqlserver_listar'), true");
        ASSERT_TRUE(esperar([&] { return doble.retenidas() == 1; })) << c.nombre;

        c.irse(p);
        esperar_carga(p);
        // The document now in the window has its interface up (its listening was answered).
        ASSERT_TRUE(esperar([&] { return oyo(p, "escucha:"); })) << c.nombre;
        // The command answers once, after the navigation; the bridge drops what comes too late. The
        // reply is posted before the page's next call, so it would go out before that call's answer.
        EXPECT_EQ(doble.soltar(RespuestaExito{R"({"fila":"secreta"})"}), 1u) << c.nombre;
        evaluar(p, "window.pedir('2'), true");
        ASSERT_TRUE(esperar([&] { return oyo(p, "respuesta:2:"); })) << c.nombre;
        EXPECT_EQ(evaluar(p, "window.__orden"), c.esperado) << c.nombre;
        EXPECT_EQ(evaluar(p, "window.__valores['9']"), c.respuesta_9) << c.nombre;
        // The held call was ended once, with the leaving document's own token; its late reply never left.
        std::size_t terminadas = 0;
        for (const auto& r : salida.respuestas) {
            EXPECT_EQ(r.find("secreta"), std::string::npos) << c.nombre << ": " << r;
            if (r.find(terminada) != std::string::npos) ++terminadas;
        }
        EXPECT_EQ(terminadas, 1u) << c.nombre;
        armazon().destruir("main");
        esperar([&] { return armazon().ventana("main") == nullptr; });
    }
}

TEST_F(ConShell, LosBytesViajanComoBytes) {
    QWebEnginePage* p = abrir("main", "index.html");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(resultado(p, "leer", "quendra.invoke('autofirma_leer', {id: '1', nombre: 'a.pdf'})"),
              R"({"ok":true,"v":{"bytes":[0,1,2,255]}})");
    EXPECT_EQ(resultado(p, "enviar", "quendra.invoke('guardar_y_mostrar', new Uint8Array([5, 6, 7, 0]))"),
              R"({"ok":true,"v":4})");
    auto llamadas = doble.llamadas();
    ASSERT_EQ(llamadas.size(), 2u);
    EXPECT_EQ(llamadas[1].origen, "quendra-app://local");
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(llamadas[1].carga), (std::vector<std::uint8_t>{5, 6, 7, 0}));
}

}  // namespace
}  // namespace quendra::pruebas
