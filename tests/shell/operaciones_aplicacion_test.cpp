// The application-information, path, deep-link, window-state and updater operations called by real
// pages; refused calls with malformed arguments; the local pages' event exchange from every window
// the permission table admits.

#include <QtGlobal>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "acciones/actualizar/flujo.h"
#include "actualizar/comun.h"
#include "app/arranque/runtime.h"
#include "app/instancia/operaciones_complementos.h"
#include "app/ventanas/persistencia_ventanas.h"
#include "con_shell.h"
#include "shell/aplicacion_qt.h"
#include "shell/puente.h"
#include "shell/ventana.h"
#include "shell/operaciones_aplicacion.h"
#include "soporte/entorno.h"
#include "soporte/pool_ocupado.h"

namespace quendra::pruebas {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Exercises the shell's application, path, deep-link, window-state, updater and page-event
// operations as real pages call them, through ConShell's pages. llamar gives each call a new id
// and returns the bridge's answer text, which is compared with texts built by bien_texto,
// mal_texto and negado_texto. The pure path helpers are checked directly. Other tests pair the
// operations with AplicacionQt, window-state persistence watched through inotify, a Runtime pool
// and a local HTTPS update server whose callbacks record the steps of installing. Operations the
// permission table refuses answer with the ACL message before their arguments are read.
struct CasoAplicacion {
    std::string llamada;
    std::string esperado;
};

// nlohmann's dump writes keys in sorted order, so "ok" comes before "v". mal_texto writes the same
// ok-first order by hand and escapes the error text as a JSON string.
std::string bien_texto(const json& v) { return json{{"ok", true}, {"v", v}}.dump(); }
std::string mal_texto(const std::string& e) { return R"({"ok":false,"e":)" + json(e).dump() + "}"; }
std::string negado_texto(const std::string& clave) { return mal_texto("Command " + clave + " not allowed by ACL"); }

class OperacionesAplicacion : public ConShell {
protected:
    // The counter means no call id repeats within one test.
    std::string llamar(QWebEnginePage* p, const std::string& llamada) {
        return resultado(p, "c" + std::to_string(siguiente_++), llamada);
    }

private:
    int siguiente_ = 1;
};

TEST(Rutas, OperacionesDeTexto) {
    // An empty path gives ".". ".." at the root of an absolute path is dropped ("/../a" to "/a"),
    // while a relative path keeps the ".." it cannot cancel ("a/../.." to "..").
    const std::vector<std::pair<std::string, std::string>> normalizar = {
        {"", "."}, {".", "."}, {"/", "/"}, {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"}, {"/../a", "/a"},
        {"../a/..", ".."}, {"a/../..", ".."}, {"a/b/../../..", ".."}, {"./a", "a"},
    };
    for (const auto& [de, a] : normalizar) EXPECT_EQ(shell::normalizar_ruta(de), a) << de;

    // The last absolute piece restarts the path ({"/x","y","/z","w"} gives "/z/w"). The base is
    // used only when no piece is absolute, and ".." cannot climb above "/".
    EXPECT_EQ(shell::resolver_rutas({"a", "b/../c"}, "/trabajo"), "/trabajo/a/c");
    EXPECT_EQ(shell::resolver_rutas({"/x", "y", "/z", "w"}, "/trabajo"), "/z/w");
    EXPECT_EQ(shell::resolver_rutas({}, "/trabajo"), "/trabajo");
    EXPECT_EQ(shell::resolver_rutas({"", ".."}, "/"), "/");
    // Empty pieces are skipped and the join is normalised: a + ../b + c/ gives b/c.
    EXPECT_EQ(shell::unir_rutas({"a", "", "../b", "c/"}), "b/c");
    EXPECT_EQ(shell::unir_rutas({"/a", "/b"}), "/a/b");
    EXPECT_EQ(shell::unir_rutas({}), ".");
    // As many pieces as a page's arguments can carry: each is appended once, never the whole
    // path copied again per piece.
    const std::vector<std::string> muchas(500000, "ab");
    std::string esperada;
    for (std::size_t i = 0; i < muchas.size(); ++i) esperada += i == 0 ? "ab" : "/ab";
    EXPECT_EQ(shell::unir_rutas(muchas), esperada);
    EXPECT_EQ(shell::resolver_rutas(muchas, "/t"), "/t/" + esperada);

    // A trailing slash is ignored ("/a/b/" has folder "/a" and name "b"). A leading-dot name such
    // as .bashrc has no extension, and only the last suffix counts ("gz").
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> partes = {
        // ruta, carpeta, nombre, extension
        {"/a/b/c.txt", "/a/b", "c.txt", "txt"},
        {"/a/b/", "/a", "b", ""},
        {"a", ".", "a", ""},
        {"/a", "/", "a", ""},
        {"/", "/", "", ""},
        {"a//b", "a", "b", ""},
        {"/x/.bashrc", "/x", ".bashrc", ""},
        {"/x/datos.tar.gz", "/x", "datos.tar.gz", "gz"},
        {"", ".", "", ""},
    };
    for (const auto& [ruta, carpeta, nombre, extension] : partes) {
        EXPECT_EQ(shell::carpeta_de_ruta(ruta), carpeta) << ruta;
        EXPECT_EQ(shell::nombre_de_ruta(ruta), nombre) << ruta;
        EXPECT_EQ(shell::extension_de_ruta(ruta), extension) << ruta;
    }
    // The suffix is removed only when something would remain, so ".txt" with suffix ".txt" stays
    // ".txt".
    EXPECT_EQ(shell::nombre_de_ruta("/a/b.txt", ".txt"), "b");
    EXPECT_EQ(shell::nombre_de_ruta("/a/.txt", ".txt"), ".txt");
}

TEST_F(OperacionesAplicacion, InformacionDeLaAplicacionYRutasDesdeUnaPagina) {
    // "cache" maps to an empty path, and the error for it lists only datos, so an empty entry
    // counts as no folder at all.
    shell::registrar_operaciones_aplicacion(armazon().operaciones(),
                                            {{{"datos", "/home/u/.config/com.quendra.desktop"}, {"cache", ""}},
                                             std::nullopt});
    QWebEnginePage* p = abrir("main", "index.html");
    ASSERT_NE(p, nullptr);
    const std::vector<CasoAplicacion> casos = {
        {"quendra.aplicacion.version()", bien_texto("0.2.52")},
        {"quendra.aplicacion.nombre()", bien_texto("Quendra Dazo")},
        {"quendra.aplicacion.identificador()", bien_texto("com.quendra.desktop")},
        {"quendra.aplicacion.version_shell()", bien_texto(qVersion())},
        {"quendra.aplicacion.tipo_paquete()", bien_texto(nullptr)},
        {"quendra.aplicacion.varias_ventanas()", bien_texto(true)},
        {"quendra.ruta.directorio({nombre: 'datos'})", bien_texto("/home/u/.config/com.quendra.desktop")},
        {"quendra.ruta.directorio({nombre: 'cache'})", mal_texto("carpeta desconocida: \"cache\" (hay: datos)")},
        {"quendra.ruta.directorio({})", mal_texto("argumento nombre ausente o no valido: se espera un texto")},
        {"quendra.ruta.normalizar({ruta: '/a/./b/../c//'})", bien_texto("/a/c")},
        {"quendra.ruta.unir({rutas: ['a', '../b', 'c/']})", bien_texto("b/c")},
        {"quendra.ruta.unir({rutas: ['a', 7]})", mal_texto("argumento rutas no valido: se espera una lista de textos")},
        {"quendra.ruta.resolver({rutas: ['/x', 'y', '../z']})", bien_texto("/x/z")},
        {"quendra.ruta.carpeta({ruta: '/a/b/c.txt'})", bien_texto("/a/b")},
        {"quendra.ruta.extension({ruta: '/a/b.tar.gz'})", bien_texto("gz")},
        {"quendra.ruta.nombre({ruta: '/a/b.txt', quitar: '.txt'})", bien_texto("b")},
        {"quendra.ruta.es_absoluta({ruta: 'a/b'})", bien_texto(false)},
        {"quendra.ruta.es_absoluta({ruta: '/a'})", bien_texto(true)},
        {"quendra.ruta.normalizar(5)", mal_texto("argumentos no validos para ruta:normalizar: se espera un objeto")},
        {"quendra.aplicacion.dejar_de_escuchar({id: 99})", mal_texto("no hay oyente 99 de esta pagina")},
        // Refused before anything looks at the arguments, however malformed.
        {"quendra.aplicacion.salir('no es un objeto')", negado_texto("aplicacion:salir")},
        {"quendra.aplicacion.ocultar([1, 2])", negado_texto("aplicacion:ocultar")},
        {"quendra.invoke('enlace:registrar', 7)", negado_texto("enlace:registrar")},
        {"quendra.enlace.registrado({esquema: null})", negado_texto("enlace:registrado")},
        {"quendra.autoinicio.activado([1])", negado_texto("autoinicio:activado")},
        {"quendra.autoinicio.desactivar()", negado_texto("autoinicio:desactivar")},
        {"quendra.notificacion.permiso_concedido()", negado_texto("notificacion:permiso_concedido")},
        {"quendra.invoke('notificacion:mostrar', new Uint8Array([1, 2]))", negado_texto("notificacion:mostrar")},
        {"quendra.invoke('dialogo:preguntar', {})", negado_texto("dialogo:preguntar")},
        {"quendra.invoke('ruta:Unir', {rutas: []})", negado_texto("ruta:Unir")},
    };
    for (const auto& c : casos) EXPECT_EQ(llamar(p, c.llamada), c.esperado) << c.llamada;

    // An application-level listener lives until the page removes it.
    const std::string alta = llamar(p, "quendra.aplicacion.escuchar({evento: 'atras'})");
    const json id = json::parse(alta)["v"];
    ASSERT_TRUE(id.is_number_unsigned()) << alta;
    const std::string baja = "quendra.aplicacion.dejar_de_escuchar({id: " + id.dump() + "})";
    EXPECT_EQ(llamar(p, baja), bien_texto(nullptr));
    EXPECT_EQ(llamar(p, baja), mal_texto("no hay oyente " + id.dump() + " de esta pagina"));
    // A page has only so many, however often it asks.
    shell::ContextoOperacion c;
    c.shell = &armazon();
    c.registro = &armazon().operaciones();
    c.ventana = "main";
    c.pagina = armazon().ventana("main")->puente();
    std::optional<shell::ResultadoOperacion> ultimo;
    for (std::size_t i = 0; i <= shell::kMaxOyentesPagina; ++i) {
        armazon().operaciones().ejecutar(c, "aplicacion:escuchar", R"({"evento":"atras"})",
                                         [&](shell::ResultadoOperacion r) { ultimo = std::move(r); });
        if (i + 1 == shell::kMaxOyentesPagina) {
            EXPECT_TRUE(ultimo && ultimo->has_value());
        }
    }
    // ultimo holds the answer of the last call, the one past the bound.
    EXPECT_EQ(ultimo, shell::ResultadoOperacion(std::unexpected(shell::texto_demasiados_oyentes())));
    // None of these operations may go through the command dispatcher double.
    EXPECT_TRUE(doble.llamadas().empty()) << "shell operations never reach the command dispatcher";
}

TEST_F(OperacionesAplicacion, EnlacesEstadoDeVentanasYActualizadorDesdeUnaPagina) {
    EntornoAislado aislado;
    shell::AplicacionQt aplicacion(armazon(), aislado.raiz(), {});
    const fs::path fichero = aislado.raiz() / ".window-state.json";
    instalar_persistencia_ventanas(armazon(), fichero);
    registrar_operaciones_app(armazon(), aplicacion, {"quendra-link", "--x", "quendra://abrir?clave=k1&token=t"},
                              "https://127.0.0.2:1/descargas/latest.json");
    QWebEnginePage* p = abrir("main", "index.html");
    ASSERT_NE(p, nullptr);
    // A window label of exactly 128 characters is looked up and reported missing, while 65536 is
    // refused as too long. banderas accepts 0 to 63. Without an update environment every updater
    // call reports updates as unavailable. The progreso canal passes at 128 characters and is
    // refused at 129, before the availability check.
    const std::vector<CasoAplicacion> casos = {
        {"quendra.enlace.actuales()", bien_texto(json::array({"quendra://abrir?clave=k1&token=t"}))},
        {"quendra.enlace.registrar({esquema: 'quendra'})", negado_texto("enlace:registrar")},
        {"quendra.enlace.anular_registro()", negado_texto("enlace:anular_registro")},
        {"quendra.estado_ventana.fichero()", bien_texto(".window-state.json")},
        {"quendra.estado_ventana.restaurar({etiqueta: 'ninguna'})", mal_texto("no hay ninguna ventana \"ninguna\"")},
        {"quendra.estado_ventana.restaurar({etiqueta: 'v'.repeat(128)})",
         mal_texto("no hay ninguna ventana \"" + std::string(128, 'v') + "\"")},
        {"quendra.estado_ventana.restaurar({etiqueta: 'v'.repeat(65536)})",
         mal_texto("nombre de ventana demasiado largo: como mucho 128")},
        {"quendra.estado_ventana.guardar({banderas: 64})",
         mal_texto("argumento banderas no valido: se espera un numero de 0 a 63")},
        {"quendra.estado_ventana.guardar()", bien_texto(nullptr)},
        {"quendra.estado_ventana.restaurar()", bien_texto(true)},
        // Without the application's update steps there is nothing to install with.
        {"quendra.actualizador.buscar()", mal_texto("las actualizaciones no estan disponibles")},
        {"quendra.actualizador.descargar_e_instalar()", mal_texto("las actualizaciones no estan disponibles")},
        // A callback's id is bounded like every other the bridge takes, before anything else is read.
        {"quendra.actualizador.descargar({progreso: {canal: 'c'.repeat(128)}})",
         mal_texto("las actualizaciones no estan disponibles")},
        {"quendra.actualizador.descargar({progreso: {canal: 'c'.repeat(129)}})",
         mal_texto("argumento progreso ausente o no valido: se espera una funcion de la pagina")},
        {"quendra.actualizador.descargar_e_instalar({progreso: 7})",
         mal_texto("argumento progreso ausente o no valido: se espera una funcion de la pagina")},
    };
    for (const auto& c : casos) EXPECT_EQ(llamar(p, c.llamada), c.esperado) << c.llamada;
    // The explicit guardar wrote the main window's state to the file.
    EXPECT_NE(leer_fichero(fichero).find("\"main\""), std::string::npos) << leer_fichero(fichero);
}

// A hostile page saves the window state in a burst: each save wrote and flushed the file on the main
// thread (a few milliseconds each on a disk, so a burst of thousands held every window for many
// seconds). The file is now written at most once a second, whatever the number of saves, and the
// write after a burst holds the last state the page saved.
TEST_F(OperacionesAplicacion, GuardarElEstadoDeVentanasEnBucleNoEscribeElFicheroCadaVez) {
    EntornoAislado aislado;
    shell::AplicacionQt aplicacion(armazon(), aislado.raiz(), {});
    const fs::path fichero = aislado.raiz() / ".window-state.json";
    instalar_persistencia_ventanas(armazon(), fichero);
    registrar_operaciones_app(armazon(), aplicacion, {"quendra-link"}, "https://127.0.0.2:1/descargas/latest.json");
    QWebEnginePage* p = abrir("main", "index.html");
    ASSERT_NE(p, nullptr);
    // Each write moves a new file of its own name onto the name (the moves from the temporary names
    // keep the kernel from merging the moves onto it into one event).
    const int avisos = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(avisos, 0);
    ASSERT_GE(inotify_add_watch(avisos, aislado.raiz().c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
    int escrituras = 0;
    // Drains the non-blocking queue until read returns no more bytes. Each record is a header
    // followed by ev->len bytes of name, which is how the cursor steps to the next record. The
    // count accumulates across calls.
    const auto contar = [&] {
        alignas(inotify_event) char b[16384];
        for (ssize_t n; (n = read(avisos, b, sizeof b)) > 0;) {
            for (char* e = b; e < b + n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(e);
                if ((ev->mask & IN_MOVED_TO) && ev->len > 0 && std::string(ev->name) == fichero.filename().string()) {
                    ++escrituras;
                }
                e += sizeof(inotify_event) + ev->len;
            }
        }
        return escrituras;
    };

    const auto inicio = std::chrono::steady_clock::now();
    // 1000 saves are started at once and all awaited, so the burst is as dense as a page can make
    // it.
    EXPECT_EQ(llamar(p, "(async () => { const ps = []; for (let i = 0; i < 1000; ++i) "
                        "ps.push(quendra.estado_ventana.guardar()); await Promise.all(ps); return 'hecho'; })()"),
              bien_texto("hecho"));
    const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - inicio);
    // One write at once, then at most one for each second the burst lasted.
    EXPECT_LE(contar(), 2 + segundos.count()) << "writes for 1000 saves in " << segundos.count() << " s";
    EXPECT_GE(escrituras, 1);

    // A save right after: the state it noted reaches the file, in the write that follows the pause.
    ASSERT_TRUE(armazon().redimensionar("main", 417, 301));
    ASSERT_TRUE(esperar([&] {
        const auto t = armazon().tamano_interior("main");
        return t && t->first == 417 && t->second == 301;
    }));
    EXPECT_EQ(llamar(p, "quendra.estado_ventana.guardar()"), bien_texto(nullptr));
    // The test waits for the write that follows the pause instead of expecting the file to change
    // at once.
    EXPECT_TRUE(esperar([&] { return leer_fichero(fichero).find("\"ancho\":417") != std::string::npos; }))
        << leer_fichero(fichero);
    close(avisos);
}

// A page checks, downloads (with its own progress callback) and installs an update from the address
// it was given; installing releases the documents, saves the windows and restarts through the
// application's own update steps.
TEST_F(OperacionesAplicacion, UnaPaginaActualizaConLosPasosDeLaAplicacion) {
    EntornoAislado aislado;
    // Proxy variables are cleared so the HTTPS requests go straight to the local server.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        aislado.poner(v, std::nullopt);
    }
    // The installed-versions folder, with actual linked to 0.2.52; after installing, the link must
    // point to 0.2.53.
    const fs::path versiones = aislado.datos() / "com.quendra.desktop" / "versiones";
    fs::create_directories(versiones / "0.2.52");
    fs::create_directory_symlink("0.2.52", versiones / "actual");
    const ClavesMinisign claves = crear_claves(aislado.raiz() / "claves", "quendra");
    const MaterialTls tls = crear_material_tls(aislado.raiz() / "tls");
    DescargasHttps servidor(tls);
    const std::string nombre = nombre_paquete_prueba("0.2.53");
    const std::string paquete = paquete_con_marca(aislado.raiz() / "paquetes", "0.2.53", aislado.raiz() / "marca");
    servidor.servir("/descargas/" + nombre, paquete);
    // The manifest carries a minisign signature of the package made with the generated keys, whose
    // public half goes into the update environment below.
    servidor.servir("/descargas/latest.json",
                    manifiesto_comun("0.2.53", "https://otro.example/" + nombre,
                                     firmar(claves, aislado.raiz() / "paquetes" / nombre, false)));

    std::mutex mutex;
    std::vector<std::string> pasos;
    // Steps may be recorded from pool threads, so the shared list is guarded by the mutex.
    auto anotar = [&](std::string paso) {
        std::lock_guard l(mutex);
        pasos.push_back(std::move(paso));
    };
    auto e = std::make_shared<EntornoActualizacion>();
    e->version_actual = "0.2.52";
    e->clave_publica = claves.publica;
    e->autoridades = tls.autoridad;
    e->versiones = versiones;
    e->liberar_todos = [&] { anotar("liberar"); };
    e->guardar_estado = [&] { anotar("guardar"); };
    // salir records the exit code and returns true in place of leaving the process.
    e->salir = [&](int codigo) {
        anotar("salir " + std::to_string(codigo));
        return true;
    };
    // The pool of a two-core machine.
    Runtime runtime(OpcionesRuntime{.hilos_tareas = 4});
    // The first launcher runs ordinary tasks on the runtime and the second runs blocking ones.
    shell::AplicacionQt aplicacion(armazon(), aislado.raiz(),
                                   {[&](std::function<void()> t) { runtime.lanzar(std::move(t)); },
                                    [&](std::function<void()> t) { runtime.lanzar_bloqueante(std::move(t)); }});
    aplicacion.fijar_entorno_actualizacion(e);
    registrar_operaciones_app(armazon(), aplicacion, {}, servidor.base() + "/descargas/latest.json");
    QWebEnginePage* p = abrir("main", "index.html");
    ASSERT_NE(p, nullptr);

    // instalar before any download is refused.
    EXPECT_EQ(llamar(p, "quendra.actualizador.instalar()"),
              mal_texto("no hay ninguna actualizacion descargada: descarguela primero"));
    EXPECT_EQ(llamar(p, "quendra.actualizador.buscar()"),
              bien_texto({{"actual", "0.2.52"}, {"fecha", "2026-12-01T00:00:00Z"}, {"notas", "Correcciones"}, {"version", "0.2.53"}}));
    ejecutar(p, "window.__progreso = [];");
    EXPECT_EQ(llamar(p, "quendra.actualizador.descargar({progreso: function (x) { window.__progreso.push(x); }})"),
              bien_texto(nullptr));
    // The last progress report must show the whole package: descargado equal to total, both the
    // package's size in bytes.
    const json completo = {{"descargado", paquete.size()}, {"total", paquete.size()}};
    ASSERT_TRUE(esperar([&] { return evaluar(p, "window.__progreso[window.__progreso.length - 1]") == completo.dump(); }));
    {
        std::lock_guard l(mutex);
        EXPECT_TRUE(pasos.empty()) << "downloading releases nothing";
    }
    // Installing is closing: it never waits for a free thread of the shared pool, every one of
    // them held here by slow work. Asked for twice at once, it installs once and both hear so.
    PoolOcupado ocupado([&](std::function<void()> t) { runtime.lanzar(std::move(t)); }, 4);
    // Two installs at once both resolve to null, while the steps run only once, in the order
    // liberar, guardar, salir 0.
    EXPECT_EQ(llamar(p, "Promise.all([quendra.actualizador.instalar(), quendra.actualizador.instalar()])"),
              bien_texto(json::array({nullptr, nullptr})));
    {
        std::lock_guard l(mutex);
        EXPECT_EQ(pasos, (std::vector<std::string>{"liberar", "guardar", "salir 0"}));
    }
    EXPECT_EQ(fs::read_symlink(versiones / "actual"), "0.2.53");
    // The pool is released before the window is destroyed and the runtime stopped.
    ocupado.soltar();
    armazon().destruir("main");
    runtime.detener();
}

// Every window the table admits: the local page listens to the native side's events and sends the
// answers the confirmation and update pages send. A window of another label does neither.
TEST_F(OperacionesAplicacion, IntercambioDeEventosDeLasPaginasLocalesEnCadaVentana) {
    // Collects every event the pages send under the two answer names.
    std::vector<shell::EventoPagina> recibidos;
    for (const char* evento : {"confirmar-respuesta-7", "actualizar-respuesta"}) {
        armazon().escuchar(evento, [&](const shell::EventoPagina& e) { recibidos.push_back(e); });
    }
    const std::vector<std::string> ventanas = {"actualizar", "aviso",  "chat",         "configuracion",
                                               "confirmar-7", "main", "subir", "vista-previa"};
    for (const auto& etiqueta : ventanas) {
        SCOPED_TRACE(etiqueta);
        QWebEnginePage* p = abrir(etiqueta, "index.html");
        ASSERT_NE(p, nullptr);
        // __escuchando is set only when the listen registration resolves, and the native side
        // emits only after that; an earlier emit could arrive before anything listens.
        ejecutar(p, R"js(
window.__oidos = [];
quendra.listen('aviso-texto', function (e) { window.__oidos.push(e.payload); })
  .then(function () { window.__escuchando = true; });)js");
        ASSERT_EQ(esperar_valor(p, "window.__escuchando"), "true");
        // The event is sent to this label's window only.
        armazon().emitir("aviso-texto", R"({"titulo":"t"})", etiqueta);
        ASSERT_TRUE(esperar([&] { return evaluar(p, "window.__oidos.length") == "1"; }));
        EXPECT_EQ(evaluar(p, "window.__oidos[0]"), R"({"titulo":"t"})");

        recibidos.clear();
        // emit answers {"ok":true}, with no value.
        EXPECT_EQ(llamar(p, "quendra.emit('confirmar-respuesta-7', {acepta: true})"), R"({"ok":true})");
        EXPECT_EQ(llamar(p, "quendra.emit('actualizar-respuesta', {acepta: false})"), R"({"ok":true})");
        ASSERT_EQ(recibidos.size(), 2u);
        EXPECT_EQ(recibidos[0].evento, "confirmar-respuesta-7");
        EXPECT_EQ(recibidos[0].carga_json, R"({"acepta":true})");
        EXPECT_EQ(recibidos[1].evento, "actualizar-respuesta");
        // Each received event carries the sending window's label and the local pages' origin.
        for (const auto& r : recibidos) {
            EXPECT_EQ(r.ventana, etiqueta);
            EXPECT_EQ(r.origen, "quendra-app://local");
        }
        armazon().destruir(etiqueta);
    }

    recibidos.clear();
    // "confirmar" without a suffix is not a label the table admits: both listen and emit are
    // refused and no event arrives.
    QWebEnginePage* ajena = abrir("confirmar", "index.html");
    ASSERT_NE(ajena, nullptr);
    EXPECT_EQ(llamar(ajena, "quendra.listen('aviso-texto', function () {})"), negado_texto("evento:escuchar"));
    EXPECT_EQ(llamar(ajena, "quendra.emit('confirmar-respuesta-7', {acepta: true})"), negado_texto("evento:emitir"));
    EXPECT_TRUE(recibidos.empty());
}

}  // namespace
}  // namespace quendra::pruebas
