// The lock exchange against the fake server: what is sent, and every outcome; and an open whose
// lock answer left its body hanging.

#include <gtest/gtest.h>

#include "acciones/abrir/apertura.h"
#include "acciones/abrir/bloqueo.h"
#include "comun.h"
#include "servidor/servidor_prueba.h"

namespace quendra::pruebas {
namespace {

struct CasoBloqueo {
    std::string nombre;
    Ajuste ajuste;
    ResultadoBloqueo esperado;
    // The exchange's own limit, but for the case that must run into it.
    std::chrono::milliseconds limite = red::kLimiteBloqueo;
};

void PrintTo(const CasoBloqueo& c, std::ostream* os) { *os << c.nombre; }

class Bloqueo : public ::testing::TestWithParam<CasoBloqueo> {};

TEST_P(Bloqueo, ResultadoSegunLaRespuesta) {
    ServidorPrueba servidor;
    servidor.anadir_usuario("ana", "t");
    servidor.anadir_documento("7", "x");
    servidor.ajustar("POST", "/api/documentos/7", GetParam().ajuste);
    EXPECT_EQ(cambiar_estado_documento(servidor.base(), "t", "7", "bloquear", GetParam().limite), GetParam().esperado);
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
        // Nothing at all within the limit: the server sits on the request.
        CasoBloqueo{"tarda demasiado", {.puerta = true}, SinRespuesta{"el servidor tardó demasiado", true},
                    std::chrono::milliseconds(300)},
        // The head arrived whole and the body never follows: the status alone decides, at once.
        CasoBloqueo{"200 sin llegar el cuerpo", {.estancar = true}, Bloqueado{}},
        CasoBloqueo{"500 sin llegar el cuerpo", {.estado = 500, .cuerpo = "fallo", .estancar = true},
                    Rechazado{"el servidor respondió 500"}}),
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

// A lock granted by a head whose body never comes is a lock held: the open lists it as such, and
// gives it back when the open fails after it.
class BloqueoSinCuerpo : public ConDocumentos {
protected:
    BloqueoSinCuerpo() { servidor.ajustar("POST", "/api/documentos/7", {.estancar = true, .veces = 1}); }
};

TEST_F(BloqueoSinCuerpo, SeListaConElBloqueoTomado) {
    ASSERT_TRUE(abrir_documento(app, parametros()).has_value());
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    const auto docs = documentos();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].estado, "Abierto");
    EXPECT_TRUE(docs[0].bloqueo_activo);
    EXPECT_TRUE(docs[0].editable);
    EXPECT_EQ(servidor.documento(kClave)->bloqueado_por, "ana");
}

TEST_F(BloqueoSinCuerpo, SeDevuelveSiLaDescargaFalla) {
    servidor.ajustar("GET", "/api/documentos/7", {.estado = 404});
    ASSERT_TRUE(abrir_documento(app, parametros()).has_value());
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "liberar"}));
    EXPECT_EQ(servidor.documento(kClave)->bloqueado_por, "");
}

}  // namespace
}  // namespace quendra::pruebas
