// The sync loop against the fake server: uploads and their outcomes, notices, a change made while
// an upload is under way, a copy rewritten while it is read, and what is never uploaded.

#include <gtest/gtest.h>

#include <algorithm>

#include "acciones/abrir/limpieza.h"
#include "comun.h"
#include "plataforma/procesos.h"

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
    for (const auto& c : casos) {
        DocumentoAbierto d;
        d.estado = c.estado_previo;
        d.mtime = vieja;
        d.renovar_en = renovar;
        const auto efecto = aplicar_resultado_subida(d, c.resultado, nueva, ahora);
        EXPECT_EQ(d.estado, c.estado) << c.nombre;
        EXPECT_EQ(d.mtime, c.mtime_nueva ? nueva : vieja) << c.nombre;
        EXPECT_EQ(efecto.aviso, c.aviso) << c.nombre;
        EXPECT_EQ(efecto.aceptada, c.estado.starts_with("Sincronizado")) << c.nombre;
        EXPECT_EQ(d.renovar_en, c.renovar_ya ? RelojPared::time_point{} : renovar) << c.nombre;
    }
}

TEST(ResultadoSubida, HoraUtc) {
    EXPECT_EQ(texto_hora_utc(RelojPared::time_point(std::chrono::seconds(1699956307))), "10:05:07 UTC");
    EXPECT_EQ(texto_hora_utc(RelojPared::time_point(std::chrono::seconds(86400 * 3 + 9 * 3600 + 5 * 60 + 7))),
              "09:05:07 UTC");
    EXPECT_EQ(texto_hora_utc(RelojPared::time_point(std::chrono::seconds(-5))), "00:00:00 UTC");
}

// --- Which entries are offered for upload ------------------------------------------------------------

TEST_F(ConEntornoAislado, CandidatosSoloLosGuardadosDespuesDeSuUltimaSubida) {
    const HoraFichero t = fs::file_time_type::clock::now() - hours(5);
    auto fichero = [&](const std::string& nombre, HoraFichero hora) {
        const fs::path r = entorno.temporal() / nombre;
        escribir_fichero(r, "x");
        fs::last_write_time(r, hora);
        return r.string();
    };
    auto doc = [](std::string clave, std::string ruta, std::optional<HoraFichero> mtime, bool error = false) {
        DocumentoAbierto d;
        d.clave = std::move(clave);
        d.ruta = std::move(ruta);
        d.mtime = mtime;
        d.es_error = error;
        return d;
    };
    const std::vector<DocumentoAbierto> docs = {
        doc("igual", fichero("igual", t), t),
        doc("posterior", fichero("posterior", t + hours(1)), t),
        doc("anterior", fichero("anterior", t - hours(1)), t),
        doc("sin-mtime", fichero("sin-mtime", t + hours(1)), std::nullopt),
        doc("no-existe", (entorno.temporal() / "no-existe").string(), t),
        doc("error", "", t, true),
        doc("posterior-2", fichero("posterior-2", t + hours(2)), t + hours(1)),
    };
    std::vector<std::string> claves;
    for (const auto& c : candidatos_subida(docs)) claves.push_back(c.clave);
    EXPECT_EQ(claves, (std::vector<std::string>{"posterior", "posterior-2"}));
    EXPECT_EQ(candidatos_subida(docs)[0].nueva, t + hours(1));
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

// A program rewrites the copy while the loop is reading it: what was read is a mix of two versions
// and must not reach the server; the whole new version does, on a later pass.
TEST_F(Sincronizacion, UnaCopiaReescritaMientrasSeLeeNoSeSubeAMedias) {
    const std::string v2(200000, 'a');
    const std::string v3(300000, 'b');
    const auto ruta = anadir_copia("v1", base);
    const fs::path preparada = entorno.raiz() / "v3";
    escribir_fichero(preparada, v3);
    std::atomic<bool> hecho{false};
    std::atomic<int> fallos_hijo{0};
    arrancar_sincronizacion([&](const fs::path& leyendo) {
        if (hecho.exchange(true)) return;
        OrdenPrograma cp;
        cp.programa = "cp";
        cp.argumentos = {preparada.string(), leyendo.string()};
        const auto r = ejecutar_programa(cp);
        if (!r || r->codigo != 0) ++fallos_hijo;
    });
    reescribir(ruta, v2, base + hours(1));
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == v3; }));
    EXPECT_EQ(fallos_hijo.load(), 0);
    EXPECT_TRUE(hecho.load());
    EXPECT_EQ(cuerpos_subidos(), std::vector<std::string>{v3});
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
