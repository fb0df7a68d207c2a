// Who gives a document's server lock back, when opens of it overlap or the server answers late: the
// server keeps one lock per document, so the opens of a document run one after another on its line,
// and a lock the server may have granted after the limit is given back like a held one.

#include <algorithm>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "acciones/abrir/apertura.h"
#include "acciones/abrir/liberacion.h"
#include "acciones/abrir/mantenimiento.h"
#include "comun.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BloqueoEntreAperturas : public ConDocumentos {
protected:
    void abrir() {
        const auto r = abrir_documento(app, parametros());
        ASSERT_TRUE(r.has_value()) << r.error();
    }
    std::string bloqueado_por() const { return servidor.documento(kClave)->bloqueado_por; }
    bool hay_linea_de_error() {
        for (const auto& d : documentos()) {
            if (d.es_error) return true;
        }
        return false;
    }
    // The listed copy of the document, once there is one.
    std::optional<DocumentoAbierto> copia() {
        for (const auto& d : documentos()) {
            if (!d.ruta.empty()) return d;
        }
        return std::nullopt;
    }
    // The lock actions in the order the server acted on them.
    std::vector<std::string> atendidas() {
        std::vector<std::string> r;
        servidor.con_estado([&](EstadoServidor& e) { r = e.acciones_atendidas; });
        return r;
    }
    // Whether work (an open) waits on a document's line behind what is on its way.
    bool apertura_en_espera() {
        std::lock_guard lock(estado.lineas.mutex);
        return std::any_of(estado.lineas.lineas.begin(), estado.lineas.lineas.end(),
                           [](const auto& l) { return !l.second.cola.empty(); });
    }
    // One upkeep pass in which use detection gives `uso` for every document, and each lock
    // exchange has `limite`.
    void pasada(VeredictoUso uso, std::chrono::milliseconds limite = 3s) {
        OpcionesMantenimiento o;
        o.limite = limite;
        o.clasificar = [uso](std::vector<DocumentoAbierto> copias) {
            std::vector<UsoClasificado> r;
            for (auto& c : copias) r.push_back({std::move(c), uso});
            return r;
        };
        pasada_mantenimiento(app, estado, o);
    }
};

struct CasoPrimeraLenta {
    std::string nombre;
    Ajuste primera;              // the first open's lock request, held until the second is asked for
    std::string estado;          // what the first open then lists
    bool bloqueo_activo = false;
};

void PrintTo(const CasoPrimeraLenta& c, std::ostream* os) { *os << c.nombre; }

class PrimeraLenta : public BloqueoEntreAperturas, public ::testing::WithParamInterface<CasoPrimeraLenta> {};

// The first open's lock request is held by the server while the document is opened a second time.
// The second open runs after the first, on the document's line, and finds its entry: it sends no
// lock request of its own and opens the same copy, so no lock is given back or asked for twice.
TEST_P(PrimeraLenta, LaSegundaEsperaALaPrimeraYUsaSuCopia) {
    servidor.ajustar("POST", "/api/documentos/7", GetParam().primera);
    abrir();
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    abrir();
    ASSERT_TRUE(esperar([&] { return apertura_en_espera(); }));
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear"}));

    servidor.abrir_puertas();
    ASSERT_TRUE(grabador.esperar_lanzados(2));
    ASSERT_TRUE(esperar([&] { return acciones().size() >= 3; }));
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "abierto", "abierto"}));
    const auto lanzados = grabador.lanzados();
    EXPECT_EQ(lanzados[0], lanzados[1]);
    ASSERT_EQ(documentos().size(), 1u);
    const auto d = *copia();
    EXPECT_EQ(d.estado, GetParam().estado);
    EXPECT_EQ(d.bloqueo_activo, GetParam().bloqueo_activo);

    // Whoever holds it now gives it back when the application closes.
    liberar_todos(app, estado, {.plazo_subidas = 1s, .limite = 3s, .relojes = {}});
    if (GetParam().bloqueo_activo) {
        EXPECT_EQ(acciones().back(), "liberar");
    }
    EXPECT_EQ(bloqueado_por(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PrimeraLenta,
    ::testing::Values(
        // The server locks the document for the first open at once and answers it late.
        CasoPrimeraLenta{"concedido_tarde", {.puerta_tras_ruta = true, .veces = 1}, "Abierto", true},
        // The first open is refused the lock: the second opens its unlocked copy as well.
        CasoPrimeraLenta{"rechazado", {.estado = 403, .puerta = true, .veces = 1},
                         "Abierto (sin bloqueo: sin permiso de edición)", false}),
    [](const auto& info) { return info.param.nombre; });

// How a listed document is let go.
enum class Soltar { cierre, mantenimiento, baliza };

std::string nombre_de(Soltar s) {
    switch (s) {
        case Soltar::cierre:
            return "cierre";
        case Soltar::mantenimiento:
            return "mantenimiento";
        case Soltar::baliza:
            break;
    }
    return "baliza";
}

void PrintTo(Soltar s, std::ostream* os) { *os << nombre_de(s); }

class BloqueoTardio : public BloqueoEntreAperturas, public ::testing::WithParamInterface<Soltar> {};

// The server sits on the lock request past the open's limit and grants it afterwards, to nobody
// listening. The copy is listed without a lock, as the open could not know; when the document is let
// go (closing the application, the upkeep finding it closed, the beacon's question finding it closed)
// the lock the server may hold is given back like a held one.
TEST_P(BloqueoTardio, UnBloqueoConcedidoTrasElLimiteSeDevuelve) {
    estado.limite_bloqueo = 300ms;
    servidor.ajustar("POST", "/api/documentos/7", {.puerta = true, .veces = 1});
    abrir();
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    // Listed once the limit has run out: the server answers nothing until the test lets it.
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    const auto d = *copia();
    EXPECT_EQ(d.estado, "Abierto (sin bloqueo: el servidor tardó demasiado)");
    EXPECT_FALSE(d.bloqueo_activo);
    servidor.abrir_puertas();
    ASSERT_TRUE(esperar([&] { return bloqueado_por() == "ana"; }));
    ASSERT_TRUE(esperar([&] { return apertura_terminada(); }));  // and "abierto"

    switch (GetParam()) {
        case Soltar::cierre:
            liberar_todos(app, estado, {.plazo_subidas = 1s, .limite = 3s, .relojes = {}});
            break;
        case Soltar::mantenimiento:
            pasada(VeredictoUso::Cerrado);
            EXPECT_TRUE(documentos().empty());
            break;
        case Soltar::baliza:
            EXPECT_FALSE(documento_en_uso(estado, kClave, [](DocumentoAbierto&) { return VeredictoUso::Cerrado; }));
            procesar_pendientes_liberar(estado, {}, 3s);
            EXPECT_TRUE(documentos().empty());
            break;
    }
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "abierto", "liberar"}));
    EXPECT_EQ(bloqueado_por(), "");
}

INSTANTIATE_TEST_SUITE_P(Caminos, BloqueoTardio,
                         ::testing::Values(Soltar::cierre, Soltar::mantenimiento, Soltar::baliza),
                         [](const auto& info) { return nombre_de(info.param); });

// How the document's earlier lock was given up, in a way that may have left it on the server.
enum class Previo {
    cola_tras_cerrar,  // closed: its release got no answer and waits in the queue
    cola_sin_uso,      // no longer in use, still listed: likewise
    rebloqueo_tardio,  // back in use: the re-lock was granted after the upkeep's limit
};

struct CasoReapertura {
    std::string nombre;
    Previo previo;
    bool bajada_falla = false;  // the new open's download fails as well
};

void PrintTo(const CasoReapertura& c, std::ostream* os) { *os << c.nombre; }

class ReaperturaSinBloqueo : public BloqueoEntreAperturas, public ::testing::WithParamInterface<CasoReapertura> {};

// The document is opened again and the server refuses the new open its lock (503). That open has
// taken over the earlier lock, which the server may still hold for the user: it is given back at
// once when the open ends with nothing listed, else with the listed copy, at the latest when the
// application closes. The server's lock never outlives the application.
TEST_P(ReaperturaSinBloqueo, ElBloqueoQuePudoQuedarSeDevuelve) {
    abrir();
    // Listed, "abierto" sent, and the list announced: the open has ended.
    ASSERT_TRUE(esperar([&] { return apertura_terminada(); }));
    switch (GetParam().previo) {
        case Previo::cola_tras_cerrar:
        case Previo::cola_sin_uso: {
            const bool cerrado = GetParam().previo == Previo::cola_tras_cerrar;
            servidor.ajustar("POST", "/api/documentos/7", {.corte = Corte::AntesDeResponder, .veces = 1});
            pasada(cerrado ? VeredictoUso::Cerrado : VeredictoUso::Desconocido);
            EXPECT_EQ(documentos().size(), cerrado ? 0u : 1u);
            EXPECT_EQ(estado.pendientes.size(), 1u);
            break;
        }
        case Previo::rebloqueo_tardio:
            pasada(VeredictoUso::Desconocido);
            ASSERT_EQ(bloqueado_por(), "");
            servidor.ajustar("POST", "/api/documentos/7", {.puerta_tras_ruta = true, .veces = 1});
            pasada(VeredictoUso::EnUso, 300ms);
            servidor.abrir_puertas();
            EXPECT_FALSE(copia()->bloqueo_activo);
            EXPECT_TRUE(copia()->bloqueo_dudoso);
            break;
    }
    ASSERT_EQ(bloqueado_por(), "ana");

    servidor.ajustar("POST", "/api/documentos/7", {.estado = 503, .veces = 1});
    if (GetParam().bajada_falla) servidor.ajustar("GET", "/api/documentos/7", {.estado = 404, .veces = 1});
    const auto eventos = eventos_docs().size();
    abrir();
    ASSERT_TRUE(esperar([&] { return eventos_docs().size() > eventos; }));
    if (GetParam().bajada_falla && GetParam().previo == Previo::rebloqueo_tardio) {
        // The entry the failed open looked at is listed again as it was, with the lock it may hold.
        EXPECT_TRUE(hay_linea_de_error());
        ASSERT_TRUE(copia().has_value());
        EXPECT_TRUE(copia()->bloqueo_dudoso);
        EXPECT_EQ(bloqueado_por(), "ana");
    } else if (GetParam().bajada_falla) {
        EXPECT_TRUE(hay_linea_de_error());
        EXPECT_FALSE(copia().has_value());
        EXPECT_EQ(acciones().back(), "liberar");
        EXPECT_EQ(bloqueado_por(), "");
    } else {
        ASSERT_TRUE(copia().has_value());
        const auto d = *copia();
        EXPECT_EQ(d.estado, "Abierto (sin bloqueo: el servidor respondió 503)");
        EXPECT_FALSE(d.bloqueo_activo);
        // Kept while the document is open: the lock, if the server still holds it, is the user's.
        EXPECT_EQ(bloqueado_por(), "ana");
    }
    EXPECT_TRUE(estado.pendientes.empty());

    liberar_todos(app, estado, {.plazo_subidas = 1s, .limite = 3s, .relojes = {}});
    EXPECT_EQ(acciones().back(), "liberar");
    EXPECT_EQ(bloqueado_por(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ReaperturaSinBloqueo,
    ::testing::Values(CasoReapertura{"liberacion_en_cola_tras_cerrar", Previo::cola_tras_cerrar},
                      CasoReapertura{"liberacion_en_cola_sin_uso", Previo::cola_sin_uso},
                      CasoReapertura{"liberacion_en_cola_y_bajada_fallida", Previo::cola_tras_cerrar, true},
                      CasoReapertura{"rebloqueo_tardio", Previo::rebloqueo_tardio},
                      CasoReapertura{"rebloqueo_tardio_y_bajada_fallida", Previo::rebloqueo_tardio, true}),
    [](const auto& info) { return info.param.nombre; });

// How the release of the earlier lock, held at the server while the document is opened again, ends.
enum class FinLiberacion {
    respondida,    // the server answers it
    sin_respuesta, // its limit runs out; the server acts on it only later
    cierre,        // the application closes while the open waits for it
};

struct CasoLiberacionEnCamino {
    std::string nombre;
    VeredictoUso uso;  // how the upkeep let the document go: closed (dropped) or unused (kept)
    FinLiberacion fin;
};

void PrintTo(const CasoLiberacionEnCamino& c, std::ostream* os) { *os << c.nombre; }

class LiberacionEnCamino : public BloqueoEntreAperturas,
                           public ::testing::WithParamInterface<CasoLiberacionEnCamino> {};

// The upkeep gives the lock back and the server sits on the "liberar" while the person opens the
// document again. The server must act on that release before the new "bloquear", or it would free
// the lock the person is shown as holding: the open waits for the release's answer. A release left
// without answer may still land later, so the lock granted after it is doubtful, not shown as held,
// and the upkeep asks for it again. Closing ends the wait, and nothing more is asked.
TEST_P(LiberacionEnCamino, ElServidorVeLaLiberacionAntesQueElNuevoBloqueo) {
    const auto& caso = GetParam();
    abrir();
    ASSERT_TRUE(esperar([&] { return apertura_terminada(); }));
    const auto sin_respuesta = caso.fin == FinLiberacion::sin_respuesta;
    servidor.ajustar("POST", "/api/documentos/7", {.puerta = true, .veces = 1});
    std::jthread mantenimiento([&] { pasada(caso.uso, sin_respuesta ? 300ms : 20s); });
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    ASSERT_EQ(acciones().back(), "liberar");

    const auto eventos = eventos_docs().size();
    abrir();
    // Waiting for the answer, or (the release's limit having run out) done with the new lock.
    ASSERT_TRUE(esperar([&] { return apertura_en_espera() || acciones().size() >= 5; }));
    if (caso.fin == FinLiberacion::cierre) {
        app.pedir_cierre();
        servidor.abrir_puertas();
        mantenimiento.join();
        ASSERT_TRUE(esperar([&] { return linea_libre(); }));
        EXPECT_EQ(atendidas(), (std::vector<std::string>{"bloquear", "abierto", "liberar"}));
        EXPECT_EQ(acciones(), atendidas());
        EXPECT_EQ(bloqueado_por(), "");
        EXPECT_EQ(eventos_docs().size(), eventos);
        return;
    }
    if (!sin_respuesta) servidor.abrir_puertas();
    ASSERT_TRUE(esperar([&] { return eventos_docs().size() > eventos && acciones().size() == 5 && linea_libre(); }));
    mantenimiento.join();
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "abierto", "liberar", "bloquear", "abierto"}));
    EXPECT_TRUE(estado.pendientes.empty());
    ASSERT_EQ(documentos().size(), 1u);
    if (!sin_respuesta) {
        EXPECT_EQ(atendidas(), acciones());
        EXPECT_EQ(bloqueado_por(), "ana");
        EXPECT_EQ(documentos()[0].estado, "Abierto");
        EXPECT_TRUE(documentos()[0].bloqueo_activo);
        return;
    }

    auto d = documentos()[0];
    EXPECT_EQ(d.estado, "Abierto (sin bloqueo: el servidor tardó demasiado)");
    EXPECT_FALSE(d.bloqueo_activo);
    EXPECT_TRUE(d.bloqueo_dudoso);
    // The late release lands, after the new lock.
    servidor.abrir_puertas();
    ASSERT_TRUE(esperar([&] { return atendidas().size() == 5; }));
    EXPECT_EQ(atendidas(), (std::vector<std::string>{"bloquear", "abierto", "bloquear", "abierto", "liberar"}));
    EXPECT_EQ(bloqueado_por(), "");
    // The upkeep asks again as soon as the document is not given up, in use or not yet decided.
    const auto antes = eventos_docs().size();
    pasada(VeredictoUso::Indeciso);
    EXPECT_EQ(acciones().back(), "bloquear");
    EXPECT_EQ(bloqueado_por(), "ana");
    d = documentos()[0];
    EXPECT_EQ(d.estado, "Abierto");
    EXPECT_TRUE(d.bloqueo_activo);
    EXPECT_FALSE(d.bloqueo_dudoso);
    EXPECT_EQ(eventos_docs().size(), antes + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LiberacionEnCamino,
    ::testing::Values(
        CasoLiberacionEnCamino{"respondida_tras_cerrar", VeredictoUso::Cerrado, FinLiberacion::respondida},
        CasoLiberacionEnCamino{"respondida_sin_uso", VeredictoUso::Desconocido, FinLiberacion::respondida},
        CasoLiberacionEnCamino{"sin_respuesta", VeredictoUso::Cerrado, FinLiberacion::sin_respuesta},
        CasoLiberacionEnCamino{"cierre", VeredictoUso::Cerrado, FinLiberacion::cierre}),
    [](const auto& info) { return info.param.nombre; });

// An open whose download fails gives its lock back; another open of the document, started while
// that "liberar" is on its way, waits for its answer before asking for the lock.
TEST_F(BloqueoEntreAperturas, UnaAperturaEsperaLaLiberacionDeOtraQueFallo) {
    servidor.ajustar("GET", "/api/documentos/7", {.estado = 404, .veces = 1});
    servidor.ajustar("POST", "/api/documentos/7", {.veces = 1});                 // its "bloquear"
    servidor.ajustar("POST", "/api/documentos/7", {.puerta = true, .veces = 1});  // its "liberar"
    abrir();
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    abrir();
    ASSERT_TRUE(esperar([&] { return apertura_en_espera() || acciones().size() >= 3; }));
    servidor.abrir_puertas();
    ASSERT_TRUE(esperar([&] { return copia().has_value() && acciones().size() == 4; }));
    EXPECT_EQ(atendidas(), (std::vector<std::string>{"bloquear", "liberar", "bloquear", "abierto"}));
    EXPECT_EQ(bloqueado_por(), "ana");
    EXPECT_EQ(copia()->estado, "Abierto");
    EXPECT_TRUE(hay_linea_de_error());
}

// The same through the upkeep alone: the release of a document no longer in use gets no answer and
// waits in the queue; the document is back in use and its lock granted again, but the release may
// still land, so the lock is not counted as held until the next pass has asked once more.
TEST_F(BloqueoEntreAperturas, UnRebloqueoTrasUnaLiberacionSinRespuestaSePideDeNuevo) {
    abrir();
    ASSERT_TRUE(esperar([&] { return apertura_terminada(); }));
    servidor.ajustar("POST", "/api/documentos/7", {.puerta = true, .veces = 1});
    pasada(VeredictoUso::Desconocido, 300ms);
    ASSERT_EQ(estado.pendientes.size(), 1u);

    pasada(VeredictoUso::EnUso);
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "abierto", "liberar", "bloquear"}));
    EXPECT_TRUE(estado.pendientes.empty());
    auto d = *copia();
    EXPECT_EQ(d.estado, "Sin uso (liberado; se sube si cambia)");
    EXPECT_FALSE(d.bloqueo_activo);
    EXPECT_TRUE(d.bloqueo_dudoso);

    servidor.abrir_puertas();
    ASSERT_TRUE(esperar([&] { return atendidas().size() == 4; }));
    EXPECT_EQ(bloqueado_por(), "");
    pasada(VeredictoUso::EnUso);
    EXPECT_EQ(acciones().back(), "bloquear");
    EXPECT_EQ(bloqueado_por(), "ana");
    d = *copia();
    EXPECT_EQ(d.estado, "Abierto");
    EXPECT_TRUE(d.bloqueo_activo);
    EXPECT_FALSE(d.bloqueo_dudoso);
}

}  // namespace
}  // namespace quendra::pruebas

namespace quendra::pruebas {
namespace {

// How the listed copy stands when it is opened again: its lock given back, or granted too late to
// tell. Either way the open downloads it anew.
enum class Inicio { sin_uso, bloqueo_dudoso };
// What happens to the new open: the person saves while its "bloquear" is held; its download is
// answered 500; another user holds the lock (409).
enum class Reapertura { guardado_durante_bloqueo, bajada_500, bloqueo_409 };

struct CasoReaperturaConCambios {
    std::string nombre;
    Inicio inicio;
    Reapertura reapertura;
};

void PrintTo(const CasoReaperturaConCambios& c, std::ostream* os) { *os << c.nombre; }

class ReaperturaConCambios : public BloqueoEntreAperturas,
                             public ::testing::WithParamInterface<CasoReaperturaConCambios> {
protected:
    fs::path ruta_copia() const { return estado.carpeta_sesion / "informe - 7.txt"; }
    void guardar(const std::string& contenido, std::chrono::seconds adelanto) {
        reescribir(ruta_copia(), contenido, fs::file_time_type::clock::now() + adelanto);
    }
};

// The editor, still open on the copy, saves while the document is opened again. Whatever becomes of
// the new open, that save and the next one in the same file go up (or their refusal is shown), and
// only one copy of the document is listed.
TEST_P(ReaperturaConCambios, ElGuardadoDuranteLaReaperturaSeSube) {
    const auto& caso = GetParam();
    abrir();
    ASSERT_TRUE(grabador.esperar_lanzados(1));
    ASSERT_TRUE(esperar([&] { return apertura_terminada(); }));
    if (caso.inicio == Inicio::bloqueo_dudoso) {
        // The upkeep's release gets no answer in time, and the document is opened again: the lock
        // granted then may still be lost to that release, so it is not shown as held, though the
        // copy may be edited.
        servidor.ajustar("POST", "/api/documentos/7", {.puerta = true, .veces = 1});
        pasada(VeredictoUso::Desconocido, 300ms);
        abrir();
        ASSERT_TRUE(grabador.esperar_lanzados(2));
        ASSERT_TRUE(esperar([&] { return copia()->estado == "Abierto (sin bloqueo: el servidor tardó demasiado)"; }));
        ASSERT_TRUE(copia()->editable);
        servidor.abrir_puertas();
        ASSERT_TRUE(esperar([&] { return atendidas().size() == 5; }));
    } else {
        // The open's last steps may still hold the document's line, and a pass leaves its verdict to
        // the next one then, as the upkeep does.
        ASSERT_TRUE(esperar([&] {
            pasada(VeredictoUso::Desconocido);
            return copia()->estado == "Sin uso (liberado; se sube si cambia)";
        })) << copia()->estado;
    }
    const auto lanzados = grabador.lanzados().size();

    switch (caso.reapertura) {
        case Reapertura::guardado_durante_bloqueo:
            servidor.ajustar("POST", "/api/documentos/7", {.puerta = true, .veces = 1});
            abrir();
            ASSERT_TRUE(servidor.esperar_retenidas(1));
            guardar("cambio 1", 5s);
            servidor.abrir_puertas();
            ASSERT_TRUE(grabador.esperar_lanzados(lanzados + 1));
            EXPECT_EQ(grabador.lanzados().back(), ruta_copia().string());
            break;
        case Reapertura::bajada_500:
            servidor.ajustar("GET", "/api/documentos/7", {.estado = 500, .veces = 1});
            abrir();
            ASSERT_TRUE(esperar([&] { return hay_linea_de_error(); }));
            break;
        case Reapertura::bloqueo_409:
            servidor.con_estado([](EstadoServidor& e) { e.documentos[kClave].bloqueado_por = "berta"; });
            abrir();
            ASSERT_TRUE(grabador.esperar_lanzados(lanzados + 1));  // the read-only copy
            break;
    }
    ASSERT_TRUE(esperar([&] { return linea_libre(); }));
    if (caso.reapertura != Reapertura::guardado_durante_bloqueo) guardar("cambio 1", 5s);

    std::size_t listadas = 0;
    for (const auto& d : documentos()) {
        if (d.es_error) continue;
        ++listadas;
        EXPECT_EQ(d.ruta, ruta_copia().string());
    }
    EXPECT_EQ(listadas, 1u);

    arrancar_sincronizacion();
    if (caso.reapertura == Reapertura::bloqueo_409) {
        // Another user holds the document: the save is refused, and the entry says so.
        ASSERT_TRUE(esperar([&] { return copia()->estado == "Sin permiso de edición: los cambios NO se han subido"; }));
        const auto subidas = peticiones_documento("PUT").size();
        guardar("cambio 2", 10s);
        ASSERT_TRUE(esperar([&] { return peticiones_documento("PUT").size() > subidas; }));
        EXPECT_EQ(servidor.documento(kClave)->contenido, "contenido v1");
        return;
    }
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "cambio 1"; }));
    guardar("cambio 2", 10s);
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "cambio 2"; }));
    EXPECT_EQ(leer_fichero(ruta_copia()), "cambio 2");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ReaperturaConCambios,
    ::testing::Values(
        CasoReaperturaConCambios{"sin_uso_guardado_durante_bloqueo", Inicio::sin_uso, Reapertura::guardado_durante_bloqueo},
        CasoReaperturaConCambios{"dudoso_guardado_durante_bloqueo", Inicio::bloqueo_dudoso,
                                 Reapertura::guardado_durante_bloqueo},
        CasoReaperturaConCambios{"sin_uso_bajada_500", Inicio::sin_uso, Reapertura::bajada_500},
        CasoReaperturaConCambios{"dudoso_bajada_500", Inicio::bloqueo_dudoso, Reapertura::bajada_500},
        CasoReaperturaConCambios{"sin_uso_bloqueo_409", Inicio::sin_uso, Reapertura::bloqueo_409},
        CasoReaperturaConCambios{"dudoso_bloqueo_409", Inicio::bloqueo_dudoso, Reapertura::bloqueo_409}),
    [](const auto& info) { return info.param.nombre; });

}  // namespace
}  // namespace quendra::pruebas
