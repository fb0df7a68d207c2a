// The lock exchange against the fake server: what is sent, and every outcome.

#include <gtest/gtest.h>

#include "acciones/abrir/bloqueo.h"
#include "servidor/servidor_prueba.h"

namespace quendra::pruebas {
namespace {

struct CasoBloqueo {
    std::string nombre;
    Ajuste ajuste;
    ResultadoBloqueo esperado;
};

void PrintTo(const CasoBloqueo& c, std::ostream* os) { *os << c.nombre; }

class Bloqueo : public ::testing::TestWithParam<CasoBloqueo> {};

TEST_P(Bloqueo, ResultadoSegunLaRespuesta) {
    ServidorPrueba servidor;
    servidor.anadir_usuario("ana", "t");
    servidor.anadir_documento("7", "x");
    servidor.ajustar("POST", "/api/documentos/7", GetParam().ajuste);
    EXPECT_EQ(cambiar_estado_documento(servidor.base(), "t", "7", "bloquear", std::chrono::milliseconds(500)),
              GetParam().esperado);
}

const std::string kJson = "application/json";

INSTANTIATE_TEST_SUITE_P(
    Casos, Bloqueo,
    ::testing::Values(
        CasoBloqueo{"200", {.estado = 200}, Bloqueado{}},
        CasoBloqueo{"204", {.estado = 204}, Bloqueado{}},
        CasoBloqueo{"403", {.estado = 403}, Rechazado{"sin permiso de edición"}},
        CasoBloqueo{"401", {.estado = 401}, Rechazado{"el servidor respondió 401"}},
        CasoBloqueo{"500", {.estado = 500}, Rechazado{"el servidor respondió 500"}},
        CasoBloqueo{"409 con titular", {.estado = 409, .cuerpo = R"({"por":"berta"})"}, EnEdicion{"berta"}},
        CasoBloqueo{"409 con titular vacío", {.estado = 409, .cuerpo = R"({"por":""})"}, EnEdicion{""}},
        CasoBloqueo{"409 con null", {.estado = 409, .cuerpo = R"({"por":null})"}, EnEdicion{"otro usuario"}},
        CasoBloqueo{"409 vacío", {.estado = 409, .cuerpo = ""}, EnEdicion{"otro usuario"}},
        CasoBloqueo{"409 no json", {.estado = 409, .cuerpo = "<html>ocupado</html>", .tipo = "text/html"},
                    EnEdicion{"otro usuario"}},
        CasoBloqueo{"409 cortado", {.estado = 409, .cuerpo = R"({"por":"berta"})", .corte = Corte::TrasCabecera, .bytes_antes = 3},
                    EnEdicion{"otro usuario"}},
        CasoBloqueo{"sin respuesta", {.corte = Corte::AntesDeResponder}, SinRespuesta{"sin conexión con el servidor"}},
        CasoBloqueo{"tarda demasiado", {.estancar = true}, SinRespuesta{"el servidor tardó demasiado"}}),
    [](const auto& info) {
        std::string n;
        for (char c : info.param.nombre) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

TEST(BloqueoPeticion, CuerpoCabecerasYDireccion) {
    ServidorPrueba servidor;
    servidor.anadir_usuario("ana", "t");
    servidor.anadir_documento("a b/../c", "x");
    for (const char* accion : {"bloquear", "abierto", "liberar"}) {
        EXPECT_EQ(cambiar_estado_documento(servidor.base() + "///", "t", "a b/../c", accion), ResultadoBloqueo{Bloqueado{}});
    }
    const auto p = servidor.peticiones();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].metodo, "POST");
    EXPECT_EQ(p[0].ruta, "/api/documentos/a%20b%2F..%2Fc");
    EXPECT_EQ(p[0].segmentos.back(), "a b/../c");
    EXPECT_EQ(p[0].cabecera("Authorization"), "Bearer t");
    EXPECT_EQ(p[0].cabecera("Content-Type"), "application/json");
    EXPECT_EQ(p[0].cuerpo, R"({"accion":"bloquear"})");
    EXPECT_EQ(p[1].cuerpo, R"({"accion":"abierto"})");
    EXPECT_EQ(p[2].cuerpo, R"({"accion":"liberar"})");
    EXPECT_EQ(servidor.documento("a b/../c")->bloqueado_por, "");
}

TEST(BloqueoPeticion, SinServidorEscuchando) {
    // A port that was just ours and is closed now.
    std::string base;
    {
        ServidorPrueba cerrado;
        base = cerrado.base();
    }
    EXPECT_EQ(cambiar_estado_documento(base, "t", "7", "bloquear"), ResultadoBloqueo{SinRespuesta{"sin conexión con el servidor"}});
}

}  // namespace
}  // namespace quendra::pruebas
