// The lock upkeep and the releases against the fake document server, with clocks the tests move by
// hand and use detection replaced by a table of verdicts.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "acciones/abrir/liberacion.h"
#include "acciones/abrir/mantenimiento.h"
#include "comun.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Mantenimiento : public ConDocumentos {
protected:
    // One pass in which use detection gives `uso` for every document.
    void pasada(VeredictoUso uso) {
        OpcionesMantenimiento o;
        o.relojes = reloj.relojes();
        o.limite = 3s;
        o.clasificar = [uso](std::vector<DocumentoAbierto> copias) {
            std::vector<UsoClasificado> r;
            for (auto& c : copias) r.push_back({std::move(c), uso});
            return r;
        };
        pasada_mantenimiento(app, estado, o);
    }
    void subir() {
        red::Cliente cliente;
        pasada_subidas(app, estado, cliente, {});
    }
    DocumentoAbierto primero() {
        auto docs = documentos();
        EXPECT_FALSE(docs.empty());
        return docs.empty() ? DocumentoAbierto{} : docs.front();
    }
    // A copy listed at the fixed clocks' instants, renewal due one hour from the wall clock.
    fs::path anadir(HoraFichero hora) {
        const auto ruta = anadir_copia("contenido v1", hora);
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos.back().abierto_en = reloj.monotono;
        programar_renovacion(estado.documentos.back(), reloj.pared, reloj.monotono, 3600s);
        return ruta;
    }
    std::string bloqueado_por() { return servidor.documento(kClave)->bloqueado_por; }

    RelojesFijos reloj;
};

TEST_F(Mantenimiento, RenuevaCadaHoraConElTokenNuevo) {
    anadir(base);
    reloj.pared += 3599s;
    pasada(VeredictoUso::Indeciso);
    EXPECT_TRUE(acciones().empty());

    reloj.pared += 1s;
    pasada(VeredictoUso::Indeciso);
    EXPECT_EQ(acciones(), std::vector<std::string>{"renovar"});
    auto d = primero();
    EXPECT_EQ(d.token, "renovado-1");
    EXPECT_EQ(d.renovar_en, reloj.pared + 3600s);
    EXPECT_EQ(d.estado, "Abierto");
    EXPECT_TRUE(eventos_docs().empty());
    // The next one goes with the new token.
    reloj.pared += 3600s;
    pasada(VeredictoUso::Indeciso);
    const auto posts = peticiones_documento("POST");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].cabecera("Authorization"), "Bearer renovado-1");
    EXPECT_EQ(primero().token, "renovado-2");
}

// The renewal keeps the hour on whichever clock gets there first: a wall clock set back (by hand, or
// by a time sync after a start with the clock ahead) holds no renewal back while the server's lock
// runs out, and a wall clock that went on while the machine slept makes it due at once.
TEST_F(Mantenimiento, RenuevaALaHoraAunqueElRelojDeParedSeAtrase) {
    struct Caso {
        const char* nombre;
        std::chrono::seconds pared;     // how the wall clock moved
        std::chrono::seconds monotono;  // how the monotonic clock moved
        bool debida;
    };
    for (const auto& c : {Caso{"reloj atrasado dos horas, una hora despues", -7200s, 3600s, true},
                          Caso{"reloj atrasado dos horas, casi una hora despues", -7200s, 3599s, false},
                          Caso{"equipo dormido una hora", 3600s, 0s, true},
                          Caso{"reloj adelantado", 3600s, 1s, true},
                          Caso{"nada pasado", 0s, 3599s, false}}) {
        SCOPED_TRACE(c.nombre);
        anadir(base);
        const auto pared = reloj.pared;
        const auto monotono = reloj.monotono;
        reloj.pared += c.pared;
        reloj.monotono += c.monotono;
        pasada(VeredictoUso::Indeciso);
        EXPECT_EQ(acciones(), c.debida ? std::vector<std::string>{"renovar"} : std::vector<std::string>{});
        if (c.debida) {
            // The next one an hour later on either clock, however the wall clock went.
            const auto d = primero();
            EXPECT_EQ(d.renovar_en, reloj.pared + 3600s);
            EXPECT_EQ(d.renovar_en_monotono, reloj.monotono + 3600s);
        }
        reloj.pared = pared;
        reloj.monotono = monotono;
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos.clear();
        servidor.olvidar_peticiones();
    }
}

// A use detection that hangs (a display that does not answer) keeps the passes that wait for it
// from applying anything, but no later pass starts another while it runs: the blocking pool keeps
// room for other work, and once it ends the next pass detects again and its verdict applies.
TEST_F(Mantenimiento, UnaDeteccionColgadaNoSeRepiteEnCadaPasada) {
    anadir(base);
    struct Colgada {
        std::mutex mutex;
        std::condition_variable cv;
        bool soltar = false;
        int llamadas = 0;
    };
    auto colgada = std::make_shared<Colgada>();
    OpcionesMantenimiento o;
    o.relojes = reloj.relojes();
    o.limite = 3s;
    o.espera_veredictos = 100ms;
    o.clasificar = [colgada](std::vector<DocumentoAbierto> copias) {
        std::unique_lock lock(colgada->mutex);
        ++colgada->llamadas;
        colgada->cv.wait(lock, [&] { return colgada->soltar; });
        std::vector<UsoClasificado> r;
        for (auto& c : copias) r.push_back({std::move(c), VeredictoUso::Cerrado});
        return r;
    };
    const auto soltar = [&] {
        std::lock_guard lock(colgada->mutex);
        colgada->soltar = true;
        colgada->cv.notify_all();
    };
    const auto llamadas = [&] {
        std::lock_guard lock(colgada->mutex);
        return colgada->llamadas;
    };

    // As many passes as the blocking pool has threads, and one more.
    for (int i = 0; i < 3; ++i) pasada_mantenimiento(app, estado, o);
    std::atomic<bool> otra{false};
    app.lanzar_bloqueante([&otra] { otra = true; });
    const bool otra_corrio = esperar([&] { return otra.load(); }, 10s);
    soltar();
    EXPECT_TRUE(otra_corrio);
    EXPECT_EQ(llamadas(), 1);
    EXPECT_EQ(documentos().size(), 1u);
    EXPECT_TRUE(acciones().empty());

    // Ended: the next pass detects again, and the copy found closed goes with its lock.
    ASSERT_TRUE(esperar([&] { return estado.deteccion_acabada && estado.deteccion_acabada->load(); }));
    o.espera_veredictos = 60s;
    pasada_mantenimiento(app, estado, o);
    EXPECT_EQ(llamadas(), 2);
    EXPECT_TRUE(documentos().empty());
    EXPECT_EQ(acciones(), std::vector<std::string>{"liberar"});
}

struct CasoRenovacionFallida {
    const char* nombre;
    Ajuste ajuste;
};

void PrintTo(const CasoRenovacionFallida& c, std::ostream* os) { *os << c.nombre; }

class RenovacionFallida : public Mantenimiento, public ::testing::WithParamInterface<CasoRenovacionFallida> {};

TEST_P(RenovacionFallida, SeReintentaAlMinutoConElTokenViejo) {
    servidor.ajustar("POST", "/api/documentos/7", GetParam().ajuste);
    anadir(base);
    reloj.pared += 3600s;
    pasada(VeredictoUso::Indeciso);
    auto d = primero();
    EXPECT_EQ(d.token, kToken);
    EXPECT_EQ(d.renovar_en, reloj.pared + 60s);
    EXPECT_EQ(d.estado, "Abierto");
    EXPECT_TRUE(d.bloqueo_activo);

    reloj.pared += 59s;
    pasada(VeredictoUso::Indeciso);
    EXPECT_EQ(acciones().size(), 1u);
    reloj.pared += 1s;
    pasada(VeredictoUso::Indeciso);
    EXPECT_EQ(acciones().size(), 2u);
    EXPECT_EQ(primero().token, "renovado-1");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RenovacionFallida,
    ::testing::Values(CasoRenovacionFallida{"error", {.estado = 500, .veces = 1}},
                      CasoRenovacionFallida{"sin_token", {.cuerpo = "{}", .veces = 1}},
                      CasoRenovacionFallida{"token_vacio", {.cuerpo = R"({"token":""})", .veces = 1}},
                      CasoRenovacionFallida{"token_nulo", {.cuerpo = R"({"token":null})", .veces = 1}},
                      CasoRenovacionFallida{"no_json", {.cuerpo = "renovado", .veces = 1}},
                      CasoRenovacionFallida{"sin_respuesta", {.corte = Corte::AntesDeResponder, .veces = 1}}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Mantenimiento, CerradoSeLiberaSoloTrasSubirSuUltimoCambio) {
    const auto ruta = anadir(base);
    reescribir(ruta, "cambio sin subir", base + 1h);
    servidor.ajustar("PUT", "/api/documentos/7", {.estado = 500, .veces = 1});
    subir();
    pasada(VeredictoUso::Cerrado);
    // The change is still waiting: listed, and the lock still ours.
    EXPECT_TRUE(acciones().empty());
    ASSERT_EQ(documentos().size(), 1u);
    EXPECT_TRUE(primero().bloqueo_activo);
    EXPECT_EQ(bloqueado_por(), "ana");

    subir();
    EXPECT_EQ(servidor.documento(kClave)->contenido, "cambio sin subir");
    pasada(VeredictoUso::Cerrado);
    EXPECT_EQ(acciones(), std::vector<std::string>{"liberar"});
    EXPECT_TRUE(documentos().empty());
    EXPECT_EQ(bloqueado_por(), "");
    ASSERT_FALSE(eventos_docs().empty());
    EXPECT_EQ(eventos_docs().back().carga_json, "[]");
    EXPECT_TRUE(estado.pendientes.empty());
}

TEST_F(Mantenimiento, CerradoConCambioPerdidoTrasDoceHorasAvisaYDejaLaCopia) {
    const auto ruta = anadir(base);
    anotar_error_documento(app, estado, servidor.base(), kClave, "informe.txt", "un error anterior");
    reescribir(ruta, "cambio que nunca sube", base + 1h);
    reloj.monotono += 12h - 1s;
    pasada(VeredictoUso::Cerrado);
    EXPECT_EQ(documentos().size(), 2u);
    EXPECT_TRUE(app.avisos().empty());

    reloj.monotono += 1s;
    pasada(VeredictoUso::Cerrado);
    EXPECT_TRUE(documentos().empty());  // the error line of the same key goes too
    // The lock held meanwhile was renewed on its hour.
    EXPECT_EQ(acciones(), (std::vector<std::string>{"renovar", "liberar"}));
    ASSERT_EQ(app.avisos().size(), 1u);
    EXPECT_EQ(app.avisos()[0].texto, ruta.string());
    EXPECT_TRUE(fs::exists(ruta));
}

// A copy that cannot be looked at may hold a save: closed, it keeps its entry and its lock (for the
// beacon's question too) until 12 hours after the open, when a notice names it. A copy that is gone
// holds nothing and goes with its lock at once.
TEST_F(Mantenimiento, CerradoConCopiaIlegibleLaConservaHastaDoceHoras) {
    const auto ruta = anadir(base);
    fs::remove(ruta);
    fs::create_symlink(ruta.filename(), ruta);  // a link to itself: every look at it fails
    pasada(VeredictoUso::Cerrado);
    EXPECT_FALSE(documento_en_uso(estado, kClave, [](DocumentoAbierto&) { return VeredictoUso::Cerrado; },
                                  reloj.relojes()));
    ASSERT_EQ(documentos().size(), 1u);
    EXPECT_TRUE(primero().bloqueo_activo);
    EXPECT_TRUE(estado.pendientes.empty());
    EXPECT_TRUE(acciones().empty());
    EXPECT_EQ(bloqueado_por(), "ana");

    reloj.monotono += 12h;
    pasada(VeredictoUso::Cerrado);
    EXPECT_TRUE(documentos().empty());
    // The lock held meanwhile was renewed on its hour.
    EXPECT_EQ(acciones(), (std::vector<std::string>{"renovar", "liberar"}));
    ASSERT_EQ(app.avisos().size(), 1u);
    EXPECT_EQ(app.avisos()[0].texto, ruta.string());

    const auto otra = anadir(base);
    fs::remove(otra);
    pasada(VeredictoUso::Cerrado);
    EXPECT_TRUE(documentos().empty());
    EXPECT_EQ(acciones(), (std::vector<std::string>{"renovar", "liberar", "liberar"}));
    EXPECT_EQ(app.avisos().size(), 1u);
}

// One key on two servers names two documents: the one found closed goes, with its error lines and
// its lock, while the other keeps its entry, its error line, its lock and its uploads.
TEST_F(Mantenimiento, CerrarUnDocumentoNoQuitaElDeIgualClaveEnOtroServidor) {
    ServidorPrueba otro({.direccion = "127.0.0.3"});
    otro.anadir_usuario("ana", kToken);
    otro.anadir_documento(kClave, "del otro");
    otro.con_estado([](EstadoServidor& e) { e.documentos[kClave].bloqueado_por = "ana"; });
    anadir(base);
    const fs::path ruta_otro = estado.carpeta_sesion / "informe - 7 (otro).txt";
    reescribir(ruta_otro, "del otro", base);
    {
        std::lock_guard lock(estado.mutex_documentos);
        DocumentoAbierto d = estado.documentos.back();
        d.ruta = ruta_otro.string();
        d.servidor = otro.base();
        estado.documentos.push_back(d);
    }
    anotar_error_documento(app, estado, servidor.base(), kClave, "informe.txt", "error del primero");
    anotar_error_documento(app, estado, otro.base(), kClave, "informe.txt", "error del otro");

    OpcionesMantenimiento o;
    o.relojes = reloj.relojes();
    o.limite = 3s;
    o.clasificar = [&otro](std::vector<DocumentoAbierto> copias) {
        std::vector<UsoClasificado> r;
        for (auto& c : copias) {
            const auto uso = c.servidor == otro.base() ? VeredictoUso::EnUso : VeredictoUso::Cerrado;
            r.push_back({std::move(c), uso});
        }
        return r;
    };
    pasada_mantenimiento(app, estado, o);

    const auto docs = documentos();
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0].ruta, ruta_otro.string());
    EXPECT_TRUE(docs[0].bloqueo_activo);
    EXPECT_EQ(docs[1].estado, "error del otro");
    EXPECT_EQ(acciones(), std::vector<std::string>{"liberar"});
    EXPECT_EQ(bloqueado_por(), "");
    EXPECT_TRUE(otro.peticiones().empty());
    EXPECT_EQ(otro.documento(kClave)->bloqueado_por, "ana");

    reescribir(ruta_otro, "cambio del otro", base + 1h);
    subir();
    EXPECT_EQ(otro.documento(kClave)->contenido, "cambio del otro");
}

TEST_F(Mantenimiento, SinUsoSeLiberaYAlVolverSeBloqueaOtraVez) {
    anadir(base);
    pasada(VeredictoUso::Desconocido);
    EXPECT_EQ(acciones(), std::vector<std::string>{"liberar"});
    auto d = primero();
    EXPECT_FALSE(d.bloqueo_activo);
    EXPECT_EQ(d.estado, "Sin uso (liberado; se sube si cambia)");
    EXPECT_EQ(bloqueado_por(), "");
    EXPECT_EQ(eventos_docs().size(), 1u);

    pasada(VeredictoUso::EnUso);
    EXPECT_EQ(acciones(), (std::vector<std::string>{"liberar", "bloquear"}));
    d = primero();
    EXPECT_TRUE(d.bloqueo_activo);
    EXPECT_EQ(d.estado, "Abierto");
    EXPECT_EQ(bloqueado_por(), "ana");
    EXPECT_EQ(eventos_docs().size(), 2u);
}

TEST_F(Mantenimiento, SinUsoConOtroTextoLoConservaYUnCambioPendienteConservaElBloqueo) {
    const auto ruta = anadir(base);
    {
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos.back().estado = "Sincronizado (10:00:00 UTC)";
    }
    reescribir(ruta, "cambio", base + 1h);
    pasada(VeredictoUso::Desconocido);
    EXPECT_TRUE(acciones().empty());
    EXPECT_TRUE(primero().bloqueo_activo);

    subir();
    pasada(VeredictoUso::Desconocido);
    EXPECT_EQ(acciones(), std::vector<std::string>{"liberar"});
    EXPECT_FALSE(primero().bloqueo_activo);
    EXPECT_TRUE(primero().estado.starts_with("Sincronizado ("));
}

TEST_F(Mantenimiento, RebloqueoRechazadoNoSeRepite) {
    anadir(base);
    pasada(VeredictoUso::Desconocido);
    servidor.con_estado([](EstadoServidor& e) { e.documentos[kClave].bloqueado_por = "berta"; });
    pasada(VeredictoUso::EnUso);
    EXPECT_FALSE(primero().editable);
    EXPECT_EQ(primero().estado, "Sin uso (liberado; se sube si cambia)");
    pasada(VeredictoUso::EnUso);
    EXPECT_EQ(acciones(), (std::vector<std::string>{"liberar", "bloquear"}));
}

// Work on the document's line (an open under way, here held by the test) decides its lock: the
// upkeep passes it over until the line is free.
TEST_F(Mantenimiento, UnaAperturaEnCursoConservaElBloqueo) {
    anadir(base);
    const auto turno = tomar_linea(estado.lineas, servidor.base(), kClave);
    ASSERT_TRUE(turno.has_value());
    pasada(VeredictoUso::Cerrado);
    EXPECT_TRUE(acciones().empty());
    EXPECT_EQ(documentos().size(), 1u);
}

// The queue: the first release without answer holds back the rest until it is 12 h old; a
// refused one is dropped; one whose lock is ours again is dropped unsent.
TEST_F(Mantenimiento, ColaDeLiberaciones) {
    procesar_pendientes_liberar(estado, reloj.relojes(), 3s);
    EXPECT_TRUE(servidor.peticiones().empty());

    servidor.anadir_documento("8", "otro");
    servidor.anadir_documento("9", "otro más");
    const auto t0 = reloj.monotono;
    estado.pendientes = {{"7", "http://127.0.0.1:1", kToken, t0, std::nullopt},
                         {"8", servidor.base(), kToken, t0, std::nullopt},
                         {"9", servidor.base(), kToken, t0, std::nullopt}};
    procesar_pendientes_liberar(estado, reloj.relojes(), 3s);
    EXPECT_TRUE(servidor.peticiones().empty());
    EXPECT_EQ(estado.pendientes.size(), 3u);

    reloj.monotono += 12h;
    servidor.ajustar("POST", "/api/documentos/8", {.estado = 409, .veces = 1});
    procesar_pendientes_liberar(estado, reloj.relojes(), 3s);
    EXPECT_TRUE(estado.pendientes.empty());
    ASSERT_EQ(servidor.peticiones().size(), 2u);
    EXPECT_EQ(servidor.peticiones()[0].ruta, "/api/documentos/8");
    EXPECT_EQ(servidor.peticiones()[1].ruta, "/api/documentos/9");

    // A lock taken again by the listed copy is not given back by an old queued release.
    anadir(base);
    estado.pendientes = {{kClave, servidor.base(), kToken, reloj.monotono, std::nullopt}};
    procesar_pendientes_liberar(estado, reloj.relojes(), 3s);
    EXPECT_TRUE(estado.pendientes.empty());
    EXPECT_EQ(servidor.peticiones().size(), 2u);
    EXPECT_EQ(bloqueado_por(), "ana");
}

TEST_F(Mantenimiento, LiberarTodosSubeLoPendienteYLiberaCadaBloqueo) {
    const auto ruta = anadir(base);
    reescribir(ruta, "último cambio", base + 1h);
    servidor.anadir_documento("8", "otro");
    servidor.con_estado([](EstadoServidor& e) { e.documentos["8"].bloqueado_por = "ana"; });
    listar_otro();
    servidor.anadir_documento("9", "sin uso");
    servidor.con_estado([](EstadoServidor& e) { e.documentos["9"].bloqueado_por = "ana"; });
    estado.pendientes = {{"9", servidor.base(), kToken, reloj.monotono, std::nullopt}};

    liberar_todos(app, estado, {.plazo_subidas = 20s, .limite = 3s, .relojes = reloj.relojes()});
    std::vector<std::string> vistas;
    for (const auto& p : servidor.peticiones()) {
        const auto j = nlohmann::json::parse(p.cuerpo, nullptr, false);
        vistas.push_back(p.metodo + " " + p.segmentos.back() + (j.is_object() ? " " + j["accion"].get<std::string>() : ""));
    }
    // Each document on its own line, all at once, in no set order among them; a document's upload
    // goes before its release.
    ASSERT_EQ(vistas.size(), 4u);
    const auto pos = [&](const std::string& v) { return std::find(vistas.begin(), vistas.end(), v) - vistas.begin(); };
    EXPECT_LT(pos("PUT 7"), pos("POST 7 liberar"));
    std::sort(vistas.begin(), vistas.end());
    EXPECT_EQ(vistas, (std::vector<std::string>{"POST 7 liberar", "POST 8 liberar", "POST 9 liberar", "PUT 7"}));
    EXPECT_EQ(servidor.documento(kClave)->contenido, "último cambio");
    for (const char* clave : {"7", "8", "9"}) EXPECT_EQ(servidor.documento(clave)->bloqueado_por, "") << clave;
}

// A server that holds every release must not make closing wait once per lock: both requests are
// under way together (with one at a time the second never arrives while the first is held).
TEST_F(Mantenimiento, LiberarTodosNoEsperaUnaVezPorBloqueo) {
    anadir(base);
    servidor.anadir_documento("8", "otro");
    listar_otro();
    servidor.ajustar("POST", "/api/documentos/*", {.puerta = true});
    std::jthread cierre([&] { liberar_todos(app, estado, {.plazo_subidas = 1s, .limite = 60s, .relojes = reloj.relojes()}); });
    EXPECT_TRUE(servidor.esperar_retenidas(2));
    servidor.abrir_puertas();
}

TEST_F(Mantenimiento, LiberarTodosNoEsperaMasQueSuPlazo) {
    const auto ruta = anadir(base);
    reescribir(ruta, "cambio", base + 1h);
    servidor.ajustar("PUT", "/api/documentos/7", {.puerta = true});
    liberar_todos(app, estado, {.plazo_subidas = 300ms, .limite = 3s, .relojes = reloj.relojes()});
    EXPECT_EQ(bloqueado_por(), "");
    servidor.abrir_puertas();
}

// The beacon's question, with use detection answering `uso` for a listed copy.
TEST_F(Mantenimiento, PreguntaDeLaBaliza) {
    const auto clasifica = [](VeredictoUso uso) {
        return [uso](DocumentoAbierto& d) {
            d.visto_ventana = true;
            return uso;
        };
    };
    EXPECT_FALSE(documento_en_uso(estado, kClave, clasifica(VeredictoUso::EnUso), reloj.relojes()));

    anotar_error_documento(app, estado, servidor.base(), kClave, "informe.txt", "falló");
    EXPECT_TRUE(documento_en_uso(estado, kClave, clasifica(VeredictoUso::Cerrado), reloj.relojes()));
    {
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos.clear();
    }
    const auto ruta = anadir(base);
    EXPECT_TRUE(documento_en_uso(estado, kClave, clasifica(VeredictoUso::EnUso), reloj.relojes()));
    EXPECT_TRUE(primero().visto_ventana);
    EXPECT_FALSE(documento_en_uso(estado, kClave, clasifica(VeredictoUso::Desconocido), reloj.relojes()));
    EXPECT_EQ(documentos().size(), 1u);

    // Closed with a change waiting: kept, lock and all.
    reescribir(ruta, "cambio", base + 1h);
    EXPECT_FALSE(documento_en_uso(estado, kClave, clasifica(VeredictoUso::Cerrado), reloj.relojes()));
    EXPECT_EQ(documentos().size(), 1u);
    EXPECT_TRUE(estado.pendientes.empty());

    subir();
    const auto tras_subir = eventos_docs().size();
    EXPECT_FALSE(documento_en_uso(estado, kClave, clasifica(VeredictoUso::Cerrado), reloj.relojes()));
    EXPECT_TRUE(documentos().empty());
    ASSERT_EQ(estado.pendientes.size(), 1u);
    EXPECT_EQ(estado.pendientes[0].clave, kClave);
    EXPECT_EQ(eventos_docs().size(), tras_subir);
    EXPECT_TRUE(acciones().empty());  // sent by the next upkeep pass
}

}  // namespace
}  // namespace quendra::pruebas
