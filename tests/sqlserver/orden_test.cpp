// The lookups as page commands: decoded, run on the blocking pool and answered from there, so a
// statement that takes its time holds no thread of the task pool.

#include <future>
#include <utility>

#include <gtest/gtest.h>

#include "comandos/despachador.h"
#include "comandos/llamar.h"
#include "soporte/aplicacion_prueba.h"
#include "sqlserver/comun.h"

namespace quendra::pruebas {
namespace {

TEST(SqlServerOrdenes, RespondenDesdeElPoolBloqueanteSinRetenerLaTarea) {
    std::promise<void> abrir;
    std::shared_future<void> puerta = abrir.get_future().share();
    // Opened on every way out, so the server's thread never waits past the test.
    struct Abrir {
        std::promise<void>& p;
        bool abierta = false;
        void ya() {
            if (!std::exchange(abierta, true)) p.set_value();
        }
        ~Abrir() { ya(); }
    };
    std::promise<void> dentro;
    OpcionesTds o;
    o.responder = [puerta, &dentro](const PeticionTds&) {
        dentro.set_value();
        puerta.wait();  // the statement is still running on the server
        return RespuestaTds{{"K", "T"}, {{std::string("1"), std::string("Uno")}}, std::nullopt};
    };
    ServidorTds srv(o);
    Abrir al_salir{abrir};
    AplicacionPrueba app({}, OpcionesRuntime{1, 2});  // one task thread only

    std::promise<std::string> respuesta;
    auto futuro = respuesta.get_future();
    const std::string carga = R"({"conexion":{"cadena":)" + json_texto(cadena_para(en_puerto(srv.puerto()))) +
                              R"(,"tabla":"Clientes","clave":"Codigo"},"col":"Nombre"})";
    ASSERT_TRUE(despachar_comando(app, LlamadaComando{"sqlserver_listar", carga, "main", "quendra-app://localhost",
                                                      [&respuesta](RespuestaComando r) {
                                                          respuesta.set_value(como_texto(r));
                                                      }}));
    dentro.get_future().wait();
    // The lookup waits on the server; the one task thread is free for another command.
    const auto otra = llamar(app, "sqlserver_fila", std::string(R"({"conexion":["","T","K"],"claveVal":"1","cols":[]})"));
    EXPECT_EQ(otra.respuesta, "ok:{}");
    al_salir.ya();
    EXPECT_EQ(futuro.get(), R"(ok:[{"k":"1","t":"Uno"}])");
}

}  // namespace
}  // namespace quendra::pruebas
