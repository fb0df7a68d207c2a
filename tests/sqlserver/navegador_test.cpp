// Named instances through the Browser service on UDP 1434, and "." as the local machine on TCP 1433.
// These hold fixed ports, so CTest runs them one at a time.

#include <gtest/gtest.h>

#include "acciones/sqlserver/consultas.h"
#include "sqlserver/comun.h"

namespace quendra::pruebas {
namespace {

using sqlserver::sqlserver_fila;

OpcionesTds con_fila() {
    OpcionesTds o;
    o.responder = [](const PeticionTds&) { return RespuestaTds{{"C0"}, {{std::string("Ana")}}, std::nullopt}; };
    return o;
}

TEST(SqlServerInstancias, UnaInstanciaConNombreSeEncuentraPorElNavegador) {
    ServidorTds srv(con_fila());
    NavegadorPrueba navegador({{"VENTAS", srv.puerto()}});
    auto r = sqlserver_fila(conexion_para("127.0.0.1\\ventas"), "1", {"Nombre"});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (MapaTextos{{"Nombre", "Ana"}}));
    EXPECT_FALSE(navegador.preguntas().empty());
    EXPECT_EQ(navegador.preguntas().front(), "ventas");
}

// Without an answer for the instance the call fails as a failed connection, well before the limit:
// a silent service, an instance it does not know, or a port glued to the instance name.
TEST(SqlServerInstancias, SinRespuestaDelNavegadorNoSePuedeConectar) {
    ServidorTds srv(con_fila());
    struct Caso {
        const char* servidor;
        bool callado;
        const char* preguntada;
    };
    for (const auto& c : {Caso{"127.0.0.1\\VENTAS", true, "VENTAS"}, Caso{"127.0.0.1\\COMPRAS", false, "COMPRAS"},
                          Caso{"127.0.0.1\\VENTAS,1433", false, "VENTAS,1433"}}) {
        SCOPED_TRACE(c.servidor);
        NavegadorPrueba navegador({{"VENTAS", srv.puerto()}}, c.callado);
        auto r = sqlserver_fila(conexion_para(c.servidor), "1", {"Nombre"});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "No se pudo conectar con SQL Server: el servicio SQL Server Browser de 127.0.0.1 no dio "
                             "el puerto de la instancia " + std::string(c.preguntada));
        ASSERT_FALSE(navegador.preguntas().empty());
        EXPECT_EQ(navegador.preguntas().front(), c.preguntada);
    }
    EXPECT_EQ(srv.conexiones(), 0u);
}

TEST(SqlServerInstancias, ElPuntoEsLaMaquinaLocalEnElPuerto1433) {
    OpcionesTds o = con_fila();
    o.puerto = 1433;
    ServidorTds srv(o);
    auto r = sqlserver_fila(conexion_para("."), "1", {"Nombre"});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(srv.conexiones(), 1u);
}

}  // namespace
}  // namespace quendra::pruebas
