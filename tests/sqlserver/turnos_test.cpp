// Lookups as the page's commands run them: a few at once, the rest waiting in a bounded line without
// a thread, each within its limit, and all of them ended and answered at once when the application
// closes, so that neither slow servers nor closing hold the blocking pool or the exit.

#include <future>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "acciones/sqlserver/ordenes.h"
#include "comandos/despachador.h"
#include "comandos/llamar.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/espera.h"
#include "sqlserver/comun.h"
#include "util/ocupado.h"

namespace quendra::pruebas {
namespace {

using namespace std::chrono_literals;
using sqlserver::consultar_lista;
using sqlserver::consultas_en_curso;
using sqlserver::consultas_en_espera;

// The answers of many lookups, as they come.
class Respuestas {
public:
    sqlserver::AlResponder<JsonEscrito> nueva() {
        return [this](std::expected<JsonEscrito, std::string> r) {
            std::lock_guard l(m_);
            textos_.push_back(r ? r->texto : "error:" + r.error());
        };
    }
    std::size_t cuantas() const {
        std::lock_guard l(m_);
        return textos_.size();
    }
    // Waits (a guard far above any run) for `n` answers.
    bool esperar(std::size_t n) const { return esperar_condicion([&] { return cuantas() >= n; }, 90s); }
    std::vector<std::string> textos() const {
        std::lock_guard l(m_);
        return textos_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> textos_;
};

OpcionesTds callado_tras_login() {
    OpcionesTds o;
    o.conducta = OpcionesTds::Conducta::callado_tras_login;
    return o;
}

std::string error(std::string_view texto) { return "error:" + std::string(texto); }
std::string rechazo(std::string_view texto) { return "err:" + std::string(texto); }

TEST(SqlServerTurnos, LasConsultasCalladasNoAcaparanElPoolNiCierranElPasoAUnaSana) {
    ServidorTds callado(callado_tras_login());
    OpcionesTds o;
    o.responder = [](const PeticionTds&) {
        return RespuestaTds{{"K", "T"}, {{std::string("1"), std::string("Uno")}}, std::nullopt};
    };
    ServidorTds sano(o);
    // One blocking thread more than lookups run at once: enough silent lookups to fill it all.
    AplicacionPrueba app({}, OpcionesRuntime{2, sqlserver::kConsultasALaVez + 1});
    sqlserver::LimitesSql limites;
    limites.consulta = 2s;

    Respuestas calladas;
    for (std::size_t i = 0; i < sqlserver::kConsultasALaVez + 1; ++i) {
        consultar_lista(app, conexion_para(en_puerto(callado.puerto())), "Nombre", calladas.nueva(), limites);
    }
    ASSERT_TRUE(esperar_condicion([&] { return callado.peticiones().size() == sqlserver::kConsultasALaVez; }));
    EXPECT_EQ(consultas_en_espera(), 1u);

    // Other blocking work runs while they wait on their server.
    std::promise<void> otra;
    app.lanzar_bloqueante([&otra] { otra.set_value(); });
    EXPECT_EQ(otra.get_future().wait_for(60s), std::future_status::ready);

    // A healthy lookup gets its turn once silent ones reach their limit.
    Respuestas buena;
    consultar_lista(app, conexion_para(en_puerto(sano.puerto())), "Nombre", buena.nueva(), limites);
    ASSERT_TRUE(buena.esperar(1));
    EXPECT_EQ(buena.textos().front(), R"([{"k":"1","t":"Uno"}])");
    ASSERT_TRUE(calladas.esperar(sqlserver::kConsultasALaVez + 1));
    for (const auto& r : calladas.textos()) EXPECT_EQ(r, error(sqlserver::kConsultaVencida));
    EXPECT_TRUE(esperar_condicion([] { return consultas_en_curso() == 0; }));
}

TEST(SqlServerTurnos, PasadaLaLineaSeRespondeOcupadoYCerrarRespondeATodas) {
    ServidorTds callado(callado_tras_login());
    AplicacionPrueba app({}, OpcionesRuntime{2, 8});
    Respuestas todas;
    // The product's limits: only closing can end these.
    const std::size_t caben = sqlserver::kConsultasALaVez + sqlserver::kConsultasEnEspera;
    for (std::size_t i = 0; i < sqlserver::kConsultasALaVez; ++i) {
        consultar_lista(app, conexion_para(en_puerto(callado.puerto())), "Nombre", todas.nueva());
    }
    ASSERT_TRUE(esperar_condicion([&] { return callado.peticiones().size() == sqlserver::kConsultasALaVez; }));

    // What the waiting lookups keep is bounded too: lookups near their own size bound wait until
    // their bytes fill the line's, and the next one is refused although the line has room.
    const std::string condicion = "Nombre <> '" + std::string(sqlserver::kMaxConsulta - (std::size_t{64} << 10), 'x') + "'";
    const auto grande = conexion_para(en_puerto(callado.puerto()), "Clientes", "Codigo", condicion);
    const std::size_t bytes_grande = sqlserver::preparar_lista(grande, "Nombre")->bytes();
    const std::size_t grandes = sqlserver::kBytesConsultasEnEspera / bytes_grande;
    ASSERT_LT(grandes, sqlserver::kConsultasEnEspera);
    for (std::size_t i = 0; i < grandes; ++i) consultar_lista(app, grande, "Nombre", todas.nueva());
    EXPECT_EQ(consultas_en_espera(), grandes);
    Respuestas una_mas;
    consultar_lista(app, grande, "Nombre", una_mas.nueva());
    ASSERT_EQ(una_mas.cuantas(), 1u) << "answered at once";
    EXPECT_EQ(una_mas.textos().front(), error(kOcupadoEnEspera));

    for (std::size_t i = sqlserver::kConsultasALaVez + grandes; i < caben; ++i) {
        consultar_lista(app, conexion_para(en_puerto(callado.puerto())), "Nombre", todas.nueva());
    }
    EXPECT_EQ(consultas_en_espera(), sqlserver::kConsultasEnEspera);
    Respuestas de_mas;
    consultar_lista(app, conexion_para(en_puerto(callado.puerto())), "Nombre", de_mas.nueva());
    ASSERT_EQ(de_mas.cuantas(), 1u) << "answered at once";
    EXPECT_EQ(de_mas.textos().front(), error(kOcupadoEnEspera));
    EXPECT_EQ(todas.cuantas(), 0u);

    // Closing ends those under way and answers those waiting, without connecting them.
    app.pedir_cierre();
    ASSERT_TRUE(todas.esperar(caben));
    for (const auto& r : todas.textos()) EXPECT_EQ(r, error(sqlserver::kConsultaCerrada));
    EXPECT_EQ(callado.peticiones().size(), sqlserver::kConsultasALaVez);
    EXPECT_TRUE(esperar_condicion([] { return consultas_en_curso() == 0 && consultas_en_espera() == 0; }));
    // And one asked afterwards is answered at once.
    Respuestas tarde;
    consultar_lista(app, conexion_para(en_puerto(callado.puerto())), "Nombre", tarde.nueva());
    ASSERT_EQ(tarde.cuantas(), 1u);
    EXPECT_EQ(tarde.textos().front(), error(sqlserver::kConsultaCerrada));
}

TEST(SqlServerCierre, CerrarYDetenerEnSeguidaRespondeUnaVezATodas) {
    // The runtime stops right after closing is asked: the lookups that wait for a turn are dropped
    // unrun with the pool's queue, and still each gets its one answer.
    ServidorTds callado(callado_tras_login());
    auto app = std::make_unique<AplicacionPrueba>(std::filesystem::path{}, OpcionesRuntime{2, 8});
    Respuestas todas;
    const std::size_t caben = sqlserver::kConsultasALaVez + sqlserver::kConsultasEnEspera;
    for (std::size_t i = 0; i < caben; ++i) {
        consultar_lista(*app, conexion_para(en_puerto(callado.puerto())), "Nombre", todas.nueva());
    }
    ASSERT_TRUE(esperar_condicion([&] { return callado.peticiones().size() == sqlserver::kConsultasALaVez; }));
    app->pedir_cierre();
    app.reset();
    ASSERT_EQ(todas.cuantas(), caben);
    for (const auto& r : todas.textos()) EXPECT_EQ(r, error(sqlserver::kConsultaCerrada));
    EXPECT_EQ(consultas_en_curso(), 0u);
    EXPECT_EQ(consultas_en_espera(), 0u);
}

TEST(SqlServerCierre, CerrarTerminaLaConsultaEnCadaPasoYElRuntimeSeDetiene) {
    struct Caso {
        const char* paso;
        OpcionesTds::Conducta conducta;
        bool cola_llena;
    };
    for (const Caso& c : {Caso{"connecting", OpcionesTds::Conducta::normal, true},
                          Caso{"logging in", OpcionesTds::Conducta::callado, false},
                          Caso{"the statement", OpcionesTds::Conducta::callado_tras_login, false}}) {
        SCOPED_TRACE(c.paso);
        OpcionesTds o;
        o.conducta = c.conducta;
        ServidorTds srv(o);
        ColaLlena cola;
        const std::uint16_t puerto = c.cola_llena ? cola.puerto : srv.puerto();
        auto app = std::make_unique<AplicacionPrueba>(std::filesystem::path{}, OpcionesRuntime{2, 2});
        std::promise<std::string> respuesta;
        auto futuro = respuesta.get_future();
        // As the page calls it, with the product's limits: only closing ends it soon.
        const std::string carga = R"({"conexion":{"cadena":)" + json_texto(cadena_para(en_puerto(puerto))) +
                                  R"(,"tabla":"Clientes","clave":"Codigo"},"col":"Nombre"})";
        ASSERT_TRUE(despachar_comando(*app, LlamadaComando{"sqlserver_listar", carga, "main", "quendra-app://localhost",
                                                           [&respuesta](RespuestaComando r) {
                                                               respuesta.set_value(como_texto(r));
                                                           }}));
        if (c.cola_llena) {
            ASSERT_TRUE(esperar_condicion([] { return consultas_en_curso() == 1; }));
            std::this_thread::sleep_for(300ms);  // well into the connection's wait
        } else if (c.conducta == OpcionesTds::Conducta::callado) {
            ASSERT_TRUE(esperar_condicion([&] { return srv.conexiones() == 1; }));
        } else {
            ASSERT_TRUE(esperar_condicion([&] { return srv.peticiones().size() == 1; }));
        }
        app->pedir_cierre();
        // The guard is far below the lookup's own limits: an answer only comes this soon from closing.
        ASSERT_EQ(futuro.wait_for(8s), std::future_status::ready);
        EXPECT_EQ(futuro.get(), rechazo(sqlserver::kConsultaCerrada));
        auto detenido = std::async(std::launch::async, [&app] { app.reset(); });
        EXPECT_EQ(detenido.wait_for(60s), std::future_status::ready) << "the runtime did not stop";
    }
}

}  // namespace
}  // namespace quendra::pruebas
