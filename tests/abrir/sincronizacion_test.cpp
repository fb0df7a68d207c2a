// The sync loop against the fake server: uploads and their outcomes, notices, a change made while
// an upload is under way, a copy rewritten while it is read, and what is never uploaded.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "acciones/abrir/limpieza.h"
#include "acciones/abrir/linea.h"
#include "acciones/abrir/marcas.h"
#include "comun.h"
#include "plataforma/procesos.h"
#include "soporte/apagon.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// --- The outcome of one upload, as a table --------------------------------------------------------

red::Resultado con_estado(int estado) {
    red::Respuesta r;
    r.estado = estado;
    return r;
}

red::Resultado sin_respuesta(int estado = 0) {
    return std::unexpected(red::FalloRed{red::TipoFallo::Conexion, "conexión rechazada", estado});
}

struct CasoResultado {
    std::string nombre;
    red::Resultado resultado;
    std::string estado_previo;
    std::string estado;          // "" : "Sincronizado (10:05:07 UTC)"
    bool mtime_nueva;
    std::optional<std::string> aviso;
    bool renovar_ya;
};

TEST(ResultadoSubida, TablaDeResultados) {
    const std::string kMismo500 = "Error del servidor (500 Internal Server Error), reintentando...";
    const std::vector<CasoResultado> casos = {
        {"200", con_estado(200), "Abierto", "Sincronizado (10:05:07 UTC)", true, {}, false},
        {"204 tras un fallo", con_estado(204), "Sin conexión, reintentando...", "Sincronizado (10:05:07 UTC)", true, {}, false},
        {"401", con_estado(401), "Abierto", "Renovando el permiso, reintentando...", false, {}, true},
        {"403", con_estado(403), "Abierto", "Sin permiso de edición: los cambios NO se han subido", true,
         "Sin permiso de edición", false},
        {"403 otra vez", con_estado(403), "Sin permiso de edición: los cambios NO se han subido",
         "Sin permiso de edición: los cambios NO se han subido", true, "Sin permiso de edición", false},
        {"500", con_estado(500), "Abierto", kMismo500, false, "Error al sincronizar, reintentando", false},
        {"500 otra vez", con_estado(500), kMismo500, kMismo500, false, {}, false},
        {"502 tras 500", con_estado(502), kMismo500, "Error del servidor (502 Bad Gateway), reintentando...", false,
         "Error al sincronizar, reintentando", false},
        {"599", con_estado(599), "Abierto", "Error del servidor (599 <unknown status code>), reintentando...", false,
         "Error al sincronizar, reintentando", false},
        {"sin respuesta", sin_respuesta(), "Abierto", "Sin conexión, reintentando...", false,
         "Sin conexión, reintentando", false},
        {"sin respuesta otra vez", sin_respuesta(), "Sin conexión, reintentando...", "Sin conexión, reintentando...",
         false, {}, false},
        {"cuerpo cortado tras un 200", sin_respuesta(200), "Abierto", "Sincronizado (10:05:07 UTC)", true, {}, false},
    };
    const HoraFichero vieja = fs::file_time_type::clock::now() - hours(2);
    const HoraFichero nueva = vieja + hours(1);
    // 2023-11-14 10:05:07 UTC.
    const auto ahora = RelojPared::time_point(std::chrono::seconds(1699956307));
    const auto renovar = RelojPared::now() + hours(1);
    // A version read before it settled is kept as sent, never recorded as the copy's.
    for (const bool asentada : {true, false}) {
        for (const auto& c : casos) {
            DocumentoAbierto d;
            d.estado = c.estado_previo;
            d.mtime = vieja;
            d.renovar_en = renovar;
            VersionCopia enviada;
            enviada.identidad.dispositivo = 1;
            enviada.identidad.inodo = 9;
            enviada.tamano = 2;
            enviada.hora = nueva;
            const VersionSubida subida{enviada, asentada, asentada ? "" : "h"};
            const auto efecto = aplicar_resultado_subida(d, c.resultado, subida, ahora);
            const std::string caso = c.nombre + (asentada ? "" : " (sin asentar)");
            EXPECT_EQ(d.estado, c.estado) << caso;
            EXPECT_EQ(d.mtime, c.mtime_nueva && asentada ? nueva : vieja) << caso;
            EXPECT_EQ(d.version.has_value(), c.mtime_nueva && asentada) << caso;
            ASSERT_EQ(d.sin_asentar.has_value(), c.mtime_nueva && !asentada) << caso;
            if (d.sin_asentar) {
                EXPECT_EQ(d.sin_asentar->huella, "h") << caso;
                EXPECT_EQ(d.sin_asentar->aceptada, efecto.aceptada) << caso;
            }
            EXPECT_EQ(efecto.aviso, c.aviso) << caso;
            EXPECT_EQ(efecto.aceptada, c.estado.starts_with("Sincronizado")) << caso;
            EXPECT_EQ(d.renovar_en, c.renovar_ya ? RelojPared::time_point{} : renovar) << caso;
        }
    }
}

TEST(ResultadoSubida, HoraUtc) {
    EXPECT_EQ(texto_hora_utc(RelojPared::time_point(std::chrono::seconds(1699956307))), "10:05:07 UTC");
    EXPECT_EQ(texto_hora_utc(RelojPared::time_point(std::chrono::seconds(86400 * 3 + 9 * 3600 + 5 * 60 + 7))),
              "09:05:07 UTC");
    EXPECT_EQ(texto_hora_utc(RelojPared::time_point(std::chrono::seconds(-5))), "00:00:00 UTC");
}

// --- Which entries are offered for upload ------------------------------------------------------------

// A change is any other version than the one recorded: a later or an earlier time (an editor's
// file finished before and renamed over the copy), another size, another file of the same time
// and size, or a version sent before it settled.
TEST_F(ConEntornoAislado, CandidatosLosQueTienenOtraVersionQueLaAnotada) {
    const HoraFichero t = fs::file_time_type::clock::now() - hours(5);
    auto fichero = [&](const std::string& nombre, HoraFichero hora, const std::string& contenido = "x") {
        const fs::path r = entorno.temporal() / nombre;
        escribir_fichero(r, contenido);
        fs::last_write_time(r, hora);
        return r.string();
    };
    auto doc = [](std::string clave, std::string ruta, std::optional<HoraFichero> mtime, bool error = false) {
        DocumentoAbierto d;
        d.clave = std::move(clave);
        d.ruta = std::move(ruta);
        if (const auto v = version_copia(d.ruta); v && mtime) anotar_version(d, *v);
        d.mtime = mtime;
        d.es_error = error;
        return d;
    };
    // The same time and size as recorded, on another file or with another size.
    auto cambiada = [&](const std::string& nombre, const std::string& contenido) {
        auto d = doc(nombre, fichero(nombre, t), t);
        const fs::path nuevo = entorno.temporal() / (nombre + ".nuevo");
        escribir_fichero(nuevo, contenido);
        fs::last_write_time(nuevo, t);
        fs::rename(nuevo, d.ruta);
        return d;
    };
    auto pendiente = doc("sin-asentar", fichero("sin-asentar", t), t);
    pendiente.sin_asentar = VersionSinAsentar{"h", true};
    const std::vector<DocumentoAbierto> docs = {
        doc("igual", fichero("igual", t), t),
        doc("posterior", fichero("posterior", t + hours(1)), t),
        doc("anterior", fichero("anterior", t - hours(1)), t),
        doc("sin-mtime", fichero("sin-mtime", t + hours(1)), std::nullopt),
        doc("no-existe", (entorno.temporal() / "no-existe").string(), t),
        doc("error", "", t, true),
        doc("posterior-2", fichero("posterior-2", t + hours(2)), t + hours(1)),
        cambiada("otro-fichero", "y"),
        cambiada("otro-tamano", "xy"),
        pendiente,
    };
    std::vector<std::string> claves;
    for (const auto& c : candidatos_subida(docs)) claves.push_back(c.clave);
    EXPECT_EQ(claves, (std::vector<std::string>{"posterior", "anterior", "posterior-2", "otro-fichero", "otro-tamano",
                                                "sin-asentar"}));
    EXPECT_EQ(candidatos_subida(docs)[0].nueva, version_copia(docs[1].ruta));
    EXPECT_EQ(candidatos_subida(docs)[0].nueva.hora, t + hours(1));
    for (const auto& d : docs) EXPECT_EQ(cambiado_desde_subida(d), std::ranges::find(claves, d.clave) != claves.end()) << d.clave;
}

TEST_F(ConEntornoAislado, ListaVaciaYSuEvento) {
    EstadoAbrir estado;
    AplicacionPrueba app;
    EXPECT_EQ(listar_docs(estado), std::vector<DocumentoLista>{});
    emitir_docs_actualizados(app, estado);
    EXPECT_EQ(app.eventos(), (std::vector<EventoEmitido>{{"docs-actualizados", "[]", std::nullopt}}));
}

// --- The loop against the server -----------------------------------------------------------------------

class Sincronizacion : public ConDocumentos {
protected:
    std::string estado_doc() { return documentos().at(0).estado; }
    std::vector<std::string> cuerpos_subidos() const {
        std::vector<std::string> r;
        for (const auto& p : peticiones_documento("PUT")) r.push_back(p.cuerpo);
        return r;
    }
};

TEST_F(Sincronizacion, UnTokenCaducadoPideRenovarYReintenta) {
    const auto ruta = anadir_copia("v1", base);
    servidor.con_estado([](EstadoServidor& e) { e.tokens.erase(kToken); });
    arrancar_sincronizacion();
    reescribir(ruta, "v2", base + hours(1));
    ASSERT_TRUE(esperar([&] { return peticiones_documento("PUT").size() >= 2; }));
    EXPECT_EQ(estado_doc(), "Renovando el permiso, reintentando...");
    EXPECT_EQ(documentos()[0].renovar_en, RelojPared::time_point{});
    EXPECT_EQ(documentos()[0].mtime, base);
    EXPECT_TRUE(app.avisos().empty());
}

// Work on the document's line (an open, a release, closing) keeps the loop off the document: it
// passes it over, holding no thread, and uploads on the first pass after the line is free.
TEST_F(Sincronizacion, UnDocumentoConSuLineaOcupadaSeSubeEnLaPasadaSiguiente) {
    const auto ruta = anadir_copia("v1", base);
    auto turno = tomar_linea(estado.lineas, servidor.base(), kClave);
    ASSERT_TRUE(turno.has_value());
    arrancar_sincronizacion();
    reescribir(ruta, "v2", base + hours(1));
    ASSERT_TRUE(esperar_pasadas(2));
    EXPECT_TRUE(peticiones_documento("PUT").empty());
    turno.reset();
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "v2"; }));
}

TEST_F(Sincronizacion, SinConexionAvisaUnaVezYSubeCuandoVuelve) {
    const auto ruta = anadir_copia("v1", base);
    servidor.ajustar("PUT", "/api/documentos/7", {.corte = Corte::AntesDeResponder});
    arrancar_sincronizacion();
    reescribir(ruta, "v2", base + hours(1));
    ASSERT_TRUE(esperar([&] { return peticiones_documento("PUT").size() >= 3; }));
    EXPECT_EQ(estado_doc(), "Sin conexión, reintentando...");
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{{"Sin conexión, reintentando", "informe.txt", ""}}));

    servidor.quitar_ajustes();
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "v2"; }));
    ASSERT_TRUE(esperar([&] { return estado_doc().starts_with("Sincronizado ("); }));
    EXPECT_EQ(app.avisos().size(), 1u);
    EXPECT_EQ(documentos()[0].mtime, base + hours(1));
    // An upload cut off without an answer may still be stored later, over this one: no marker
    // vouches for the copy for the rest of the run, so the next sweep keeps it.
    EXPECT_FALSE(fs::exists(ruta.string() + ".sync"));
    EXPECT_EQ(servidor.documento(kClave)->equipo_ultima_subida, kEquipo);
}

TEST_F(Sincronizacion, ErrorDelServidorAvisaUnaVezPorTexto) {
    const auto ruta = anadir_copia("v1", base);
    servidor.ajustar("PUT", "/api/documentos/7", {.estado = 500});
    arrancar_sincronizacion();
    reescribir(ruta, "v2", base + hours(1));
    ASSERT_TRUE(esperar([&] { return peticiones_documento("PUT").size() >= 3; }));
    EXPECT_EQ(estado_doc(), "Error del servidor (500 Internal Server Error), reintentando...");
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{{"Error al sincronizar, reintentando", "informe.txt", ""}}));
    // Every outcome is announced to the pages.
    EXPECT_TRUE(esperar([&] { return eventos_docs().size() >= 3; }));
}

// The server points the upload elsewhere. To another port it is not followed (the document and the
// machine name reach nothing else) and the redirect is the server's answer; within the server's
// own origin it is followed.
TEST_F(Sincronizacion, UnaSubidaRedirigidaSoloSigueDentroDelMismoOrigen) {
    ServidorPrueba otro(OpcionesServidor{.direccion = "127.0.0.2"});
    otro.anadir_usuario("ana", kToken);
    otro.anadir_documento(kClave, "ajeno");
    const auto ruta = anadir_copia("v1", base);
    servidor.ajustar("PUT", "/api/documentos/7",
                     {.estado = 307, .cabeceras = {{"Location", otro.base() + "/api/documentos/7"}}, .veces = 2});
    servidor.ajustar("PUT", "/api/documentos/7",
                     {.estado = 308, .cabeceras = {{"Location", "/api/documentos/7"}}, .veces = 1});
    arrancar_sincronizacion();
    reescribir(ruta, "v2", base + hours(1));
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "v2"; }));

    EXPECT_TRUE(otro.peticiones().empty());
    EXPECT_EQ(otro.documento(kClave)->contenido, "ajeno");
    // Two redirects refused, one followed to the same address, which stored it.
    EXPECT_EQ(cuerpos_subidos(), (std::vector<std::string>{"v2", "v2", "v2", "v2"}));
    EXPECT_EQ(servidor.documento(kClave)->equipo_ultima_subida, kEquipo);
    const auto eventos = eventos_docs();
    EXPECT_TRUE(std::ranges::any_of(eventos, [](const EventoEmitido& e) {
        return e.carga_json.find("Error del servidor (307 Temporary Redirect), reintentando...") != std::string::npos;
    }));
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{{"Error al sincronizar, reintentando", "informe.txt", ""}}));
}

// While an upload waits for its answer the user saves again: that version goes up afterwards, and
// the marker never claims it before it has.
TEST_F(Sincronizacion, UnCambioDuranteLaSubidaSeSubeDespues) {
    const auto ruta = anadir_copia("v1", base);
    servidor.ajustar("PUT", "/api/documentos/7", {.puerta = true, .veces = 2});
    arrancar_sincronizacion();
    reescribir(ruta, "v2", base + hours(1));
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    reescribir(ruta, "v3", base + hours(2));
    servidor.abrir_puertas();

    // The next upload is sent only once the first has its answer.
    ASSERT_TRUE(esperar([&] { return peticiones_documento("PUT").size() == 2; }));
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    EXPECT_EQ(documentos()[0].mtime, base + hours(1));
    EXPECT_EQ(fs::last_write_time(ruta.string() + ".sync"), base + hours(1));
    servidor.abrir_puertas();

    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "v3"; }));
    EXPECT_EQ(cuerpos_subidos(), (std::vector<std::string>{"v2", "v3"}));
    ASSERT_TRUE(esperar([&] { return documentos()[0].mtime == base + hours(2); }));
    EXPECT_EQ(fs::last_write_time(ruta.string() + ".sync"), base + hours(2));
}

// A version goes up before it settled; the next one's upload gets no answer, yet the server stores
// it; the person goes back to the first text and saves. The server may hold the second version
// last, so that save goes up, however like the first one it is. (Times a little ahead of the clock
// keep every read unsettled, however slow the machine.)
TEST_F(Sincronizacion, VolverAUnTextoYaEnviadoTrasUnaSubidaSinRespuestaLoSubeOtraVez) {
    const auto ruta = anadir_copia("v1", base);
    const HoraFichero pronto = fs::file_time_type::clock::now() + std::chrono::seconds(30);
    arrancar_sincronizacion();
    reescribir(ruta, "A", pronto);
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "A"; }));
    ASSERT_TRUE(esperar([&] { return documentos()[0].sin_asentar.has_value(); }));

    servidor.ajustar("PUT", "/api/documentos/7", {.corte = Corte::AntesDeResponder});
    reescribir(ruta, "B", pronto + std::chrono::seconds(1));
    ASSERT_TRUE(esperar([&] { return cuerpos_subidos().back() == "B"; }));
    // The cut request was stored after all.
    servidor.con_estado([](EstadoServidor& e) { e.documentos[kClave].contenido = "B"; });
    reescribir(ruta, "A", pronto + std::chrono::seconds(2));
    ASSERT_TRUE(esperar_pasadas(2));
    servidor.quitar_ajustes();

    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "A"; }));
}

// A program rewrites the copy while the loop is reading it: what was read is a mix of two versions
// and must not reach the server; the whole new version does, on a later pass.
TEST_F(Sincronizacion, UnaCopiaReescritaMientrasSeLeeNoSeSubeAMedias) {
    const std::string v2(200000, 'a');
    const std::string v3(300000, 'b');
    const auto ruta = anadir_copia("v1", base);
    // The loop may read the copy again while the test ends: what its hook uses outlives this frame.
    struct Estado {
        fs::path preparada;
        std::atomic<bool> hecho{false};
        std::atomic<int> fallos_hijo{0};
    };
    const auto estado = std::make_shared<Estado>();
    estado->preparada = entorno.raiz() / "v3";
    escribir_fichero(estado->preparada, v3);
    arrancar_sincronizacion([estado](const fs::path& leyendo) {
        if (estado->hecho.exchange(true)) return;
        OrdenPrograma cp;
        cp.programa = "cp";
        cp.argumentos = {estado->preparada.string(), leyendo.string()};
        const auto r = ejecutar_programa(cp);
        if (!r || r->codigo != 0) ++estado->fallos_hijo;
    });
    reescribir(ruta, v2, base + hours(1));
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == v3; }));
    EXPECT_EQ(estado->fallos_hijo.load(), 0);
    EXPECT_TRUE(estado->hecho.load());
    EXPECT_EQ(cuerpos_subidos(), std::vector<std::string>{v3});
}

// Editors that save a new file and rename it over the copy may leave an earlier time than the
// version last uploaded, or the very same time and size: either is another version, and goes up.
TEST_F(Sincronizacion, UnGuardadoPorRenombradoConHoraAnteriorOIgualSeSube) {
    const auto ruta = anadir_copia("v1", base);
    arrancar_sincronizacion();
    reescribir(ruta, "v2", base + hours(2));
    ASSERT_TRUE(esperar([&] { return documentos()[0].mtime == base + hours(2); }));
    reescribir(ruta, "v3", base + hours(1));
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "v3"; }));
    ASSERT_TRUE(esperar([&] { return documentos()[0].mtime == base + hours(1); }));
    reescribir(ruta, "v4", base + hours(1));
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "v4"; }));
    ASSERT_TRUE(esperar_pasadas(2));
    EXPECT_EQ(cuerpos_subidos(), (std::vector<std::string>{"v2", "v3", "v4"}));
    // A marker never stands for a version the server lacks: the one of v2 no longer matches the copy.
    EXPECT_FALSE(copia_al_dia(ruta) && fs::last_write_time(ruta.string() + ".sync") != base + hours(1));
}

// A version read within the timestamp granularity of its last write is sent at once, yet the copy
// stays pending: an in-place save of the same second is sent too, only the whole last version is
// ever vouched for by a marker, and a read of what was already sent sends nothing twice. On a file
// system with one-second timestamps (ext4 with 128-byte inodes) on a loop device.
class SincronizacionEnSegundos : public Sincronizacion {
protected:
    SincronizacionEnSegundos() {
        if (!DiscoApagable::no_disponible()) disco.emplace(entorno.raiz(), 64, std::vector<std::string>{"-I", "128"});
    }
    ~SincronizacionEnSegundos() override { app.runtime().detener(); }  // before the disk goes
    std::optional<DiscoApagable> disco;
};

struct PasoEnSitio {
    std::string nombre;
    // Written in place through the copy's descriptor; `truncar` empties it first.
    std::string primero;
    bool truncar_segundo;
    std::string segundo;
    std::string final;  // the whole last version
};

TEST_F(SincronizacionEnSegundos, UnGuardadoEnSitioDelMismoSegundoSeSubeYLaCopiaSeConservaHastaEntonces) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no loop image here: " << *motivo;
    ASSERT_TRUE(disco->listo()) << "the ext4 image could not be made or mounted";
    const std::vector<PasoEnSitio> casos = {
        // Truncated, half written, read in the pause, the rest written in the same second.
        {"a medias", "primera mitad|", false, "segunda mitad", "primera mitad|segunda mitad"},
        // Two whole saves in one second, of the same size.
        {"dos guardados", "version A", true, "version B", "version B"},
    };
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const fs::path carpeta = disco->raiz() / ("sesion-" + std::to_string(++n));
        fs::create_directories(carpeta);
        servidor.quitar_ajustes();
        servidor.con_estado([](EstadoServidor& e) { e.documentos[kClave].contenido = "v1"; });
        const auto antes = peticiones_documento("PUT").size();
        {
            std::lock_guard lock(estado.mutex_documentos);
            estado.documentos.clear();
            estado.carpeta_sesion = carpeta;
        }
        const auto ruta = anadir_copia("v1", base);
        marcar_sincronizado(estado, ruta, version_con_hora(ruta, base));
        ASSERT_TRUE(copia_al_dia(ruta));
        if (n == 1) arrancar_sincronizacion();

        // Each write is made while the document's line is held, so the loop reads only between them.
        // The loop may still be on the line (a pass, or the end of an upload the server already
        // has): the write waits its turn.
        const int fd = ::open(ruta.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::unique_ptr<const int, void (*)(const int*)> cierre(&fd, [](const int* f) { ::close(*f); });
        const auto escribir = [&](bool truncar, const std::string& texto, off_t desde) {
            std::optional<TurnoLinea> turno;
            ASSERT_TRUE(esperar([&] {
                auto t = tomar_linea(estado.lineas, servidor.base(), kClave);
                if (t) turno.emplace(std::move(*t));
                return turno.has_value();
            }));
            if (truncar) {
                ASSERT_EQ(::ftruncate(fd, 0), 0);
            }
            ASSERT_EQ(::pwrite(fd, texto.data(), texto.size(), desde), static_cast<ssize_t>(texto.size()));
        };
        const auto segundo_de = [&] {
            struct stat st {};
            EXPECT_EQ(::fstat(fd, &st), 0);
            return st;
        };
        // The second upload waits at the gate, so the sweep can be asked in between.
        servidor.ajustar("PUT", "/api/documentos/7", {.veces = 1});
        servidor.ajustar("PUT", "/api/documentos/7", {.puerta = true, .veces = 1});
        // The first save's second is put an hour ahead, so the loop reads it within that second
        // however late a busy machine lets it come (the read is one a later save may share).
        const auto poner_hora = [&](const struct timespec& hora) {
            const struct timespec tiempos[2] = {{0, UTIME_OMIT}, hora};
            ASSERT_EQ(::futimens(fd, tiempos), 0);
        };
        escribir(true, c.primero, 0);
        const struct stat escrito = segundo_de();
        ASSERT_EQ(escrito.st_mtim.tv_nsec, 0) << "the image keeps finer times than seconds";
        const struct timespec hora_primero = {escrito.st_mtim.tv_sec + 3600, 0};
        poner_hora(hora_primero);
        ASSERT_TRUE(esperar([&] { return peticiones_documento("PUT").size() == antes + 1; }));
        EXPECT_EQ(peticiones_documento("PUT").back().cuerpo, c.primero);
        ASSERT_TRUE(esperar([&] { return documentos()[0].sin_asentar.has_value(); }));
        escribir(c.truncar_segundo, c.segundo, c.truncar_segundo ? 0 : static_cast<off_t>(c.primero.size()));
        // In the same second, as a quick editor writes it.
        poner_hora(hora_primero);
        ASSERT_EQ(segundo_de().st_mtim.tv_sec, hora_primero.tv_sec);

        ASSERT_TRUE(servidor.esperar_retenidas(1));
        // The server has not got the last version: a later run's sweep keeps the copy.
        limpiar_carpeta_sesion(carpeta);
        ASSERT_TRUE(fs::exists(ruta));
        EXPECT_FALSE(copia_al_dia(ruta));
        servidor.abrir_puertas();

        ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == c.final; }));
        // Once settled (its second put back where it was written, long past), the marker stands
        // for the last version; nothing was sent twice.
        poner_hora(escrito.st_mtim);
        ASSERT_TRUE(esperar([&] { return copia_al_dia(ruta); }));
        ASSERT_TRUE(esperar_pasadas(1));
        std::vector<std::string> cuerpos;
        for (auto i = antes; i < peticiones_documento("PUT").size(); ++i) cuerpos.push_back(peticiones_documento("PUT")[i].cuerpo);
        EXPECT_EQ(cuerpos, (std::vector<std::string>{c.primero, c.final}));
        EXPECT_FALSE(documentos()[0].sin_asentar.has_value());
        limpiar_carpeta_sesion(carpeta);
        EXPECT_FALSE(fs::exists(ruta));
    }
}

struct DosGuardados {
    std::string nombre;
    bool renombrando;          // a new file renamed over the copy, else written in place
    std::chrono::seconds hora;  // the second save's time, from the first one's
    bool retener_primera;      // the first upload waits at the gate while the second save lands
};

// Two saves of the same size within one second, or the second with an earlier second, by rename or
// in place, with the first upload held while the second lands: the server ends with the second,
// each is sent once, and the sweep keeps the copy until the server has it.
TEST_F(SincronizacionEnSegundos, DosGuardadosSeguidosDejanElUltimoEnElServidor) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no loop image here: " << *motivo;
    ASSERT_TRUE(disco->listo()) << "the ext4 image could not be made or mounted";
    const std::vector<DosGuardados> casos = {
        {"renombrado, mismo segundo", true, std::chrono::seconds(0), false},
        {"renombrado, segundo anterior", true, std::chrono::seconds(-1), false},
        {"renombrado, primera retenida", true, std::chrono::seconds(0), true},
        {"en sitio, primera retenida", false, std::chrono::seconds(0), true},
    };
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const fs::path carpeta = disco->raiz() / ("sesion-" + std::to_string(++n));
        fs::create_directories(carpeta);
        servidor.quitar_ajustes();
        servidor.con_estado([](EstadoServidor& e) { e.documentos[kClave].contenido = "v1"; });
        const auto antes = peticiones_documento("PUT").size();
        {
            std::lock_guard lock(estado.mutex_documentos);
            estado.documentos.clear();
            estado.carpeta_sesion = carpeta;
        }
        const auto ruta = anadir_copia("v1", base);
        marcar_sincronizado(estado, ruta, version_con_hora(ruta, base));
        if (n == 1) arrancar_sincronizacion();

        const auto escribir = [&](const std::string& texto, std::optional<HoraFichero> hora) {
            if (c.renombrando) {
                reescribir(ruta, texto, hora.value_or(fs::file_time_type::clock::now()));
                return;
            }
            const int fd = ::open(ruta.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, texto.data(), texto.size()), static_cast<ssize_t>(texto.size()));
            ::close(fd);
            if (hora) fs::last_write_time(ruta, *hora);
        };
        const auto guardar = [&](const std::string& texto, std::optional<HoraFichero> hora) {
            // During the held upload, which holds the line.
            if (c.retener_primera && hora) return escribir(texto, hora);
            // Else while the document's line is held, so the loop reads only between saves.
            ASSERT_TRUE(esperar([&] {
                const auto turno = tomar_linea(estado.lineas, servidor.base(), kClave);
                if (turno) escribir(texto, hora);
                return turno.has_value();
            }));
        };
        servidor.ajustar("PUT", "/api/documentos/7", {.puerta = c.retener_primera, .veces = 1});
        // The second upload waits at the gate, so the sweep can be asked in between.
        servidor.ajustar("PUT", "/api/documentos/7", {.puerta = true, .veces = 1});
        guardar("version A", std::nullopt);
        const auto primera = fs::last_write_time(ruta);
        if (c.retener_primera) ASSERT_TRUE(servidor.esperar_retenidas(1));
        else ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "version A"; }));
        guardar("version B", primera + c.hora);
        ASSERT_EQ(fs::last_write_time(ruta), primera + c.hora);
        if (c.retener_primera) servidor.abrir_puertas();

        ASSERT_TRUE(esperar([&] { return peticiones_documento("PUT").size() == antes + 2; }));
        ASSERT_TRUE(servidor.esperar_retenidas(1));
        limpiar_carpeta_sesion(carpeta);
        ASSERT_TRUE(fs::exists(ruta));
        servidor.abrir_puertas();

        ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "version B"; }));
        ASSERT_TRUE(esperar([&] { return copia_al_dia(ruta); }));
        ASSERT_TRUE(esperar_pasadas(1));
        std::vector<std::string> cuerpos;
        for (auto i = antes; i < peticiones_documento("PUT").size(); ++i) cuerpos.push_back(peticiones_documento("PUT")[i].cuerpo);
        EXPECT_EQ(cuerpos, (std::vector<std::string>{"version A", "version B"}));
        limpiar_carpeta_sesion(carpeta);
        EXPECT_FALSE(fs::exists(ruta));
    }
}

TEST_F(Sincronizacion, LoQueNoSeSubeNunca) {
    // An error line of the key listed before the copy, and a copy whose time could not be read.
    anotar_error_documento(app, estado, servidor.base(), kClave, "informe.txt", "No se pudo conectar: x");
    const auto ruta = anadir_copia("v1", base);
    DocumentoAbierto sin_hora;
    sin_hora.clave = "8";
    sin_hora.ruta = (estado.carpeta_sesion / "otro - 8.txt").string();
    escribir_fichero(sin_hora.ruta, "x");
    {
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos.push_back(sin_hora);
    }
    arrancar_sincronizacion();
    reescribir(ruta, "v2", base + hours(1));
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "v2"; }));
    ASSERT_TRUE(esperar_pasadas(2));

    // One upload, applied to the copy's entry and not to the error line before it.
    EXPECT_EQ(cuerpos_subidos(), std::vector<std::string>{"v2"});
    const auto docs = documentos();
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[0].estado, "No se pudo conectar: x");
    EXPECT_FALSE(docs[0].mtime.has_value());
    EXPECT_TRUE(docs[1].estado.starts_with("Sincronizado (")) << docs[1].estado;
    EXPECT_TRUE(servidor.peticiones("PUT", "/api/documentos/8").empty());
}

}  // namespace
}  // namespace quendra::pruebas
