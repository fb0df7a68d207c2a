// Who gives a document's server lock back, when opens of it overlap or the server answers late: the
// server keeps one lock per document, so no open may give it back while another holds it or waits
// for it, and a lock the server may have granted after the limit is given back like a held one.

#include <functional>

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
    // One upkeep pass in which use detection finds every document closed.
    void pasada_cerrado() {
        OpcionesMantenimiento o;
        o.limite = 3s;
        o.clasificar = [](std::vector<DocumentoAbierto> copias) {
            std::vector<UsoClasificado> r;
            for (auto& c : copias) r.push_back({std::move(c), VeredictoUso::Cerrado});
            return r;
        };
        pasada_mantenimiento(app, estado, o);
    }
};

struct CasoPrimeraLenta {
    std::string nombre;
    Ajuste primera;              // the first open's lock request, held until the second has failed
    std::string estado;          // what the first open then lists
    bool bloqueo_activo = false;
};

void PrintTo(const CasoPrimeraLenta& c, std::ostream* os) { *os << c.nombre; }

class PrimeraLenta : public BloqueoEntreAperturas, public ::testing::WithParamInterface<CasoPrimeraLenta> {};

// The first open's lock request is held by the server while a second open of the document gets the
// lock at once and then fails its download. The second must not give back the lock the first may be
// getting: however the first's answer turns out, the lock stays until the document itself is let go.
TEST_P(PrimeraLenta, LaQueFallaNoDevuelveElBloqueoQueOtraEspera) {
    servidor.ajustar("POST", "/api/documentos/7", GetParam().primera);
    abrir();
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    servidor.ajustar("GET", "/api/documentos/7", {.estado = 404, .veces = 1});
    abrir();
    ASSERT_TRUE(esperar([&] { return hay_linea_de_error(); }));
    // The failed open sends its release, if any, before it lists its error.
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "bloquear"}));
    EXPECT_EQ(bloqueado_por(), "ana");

    servidor.abrir_puertas();
    ASSERT_TRUE(esperar([&] { return copia().has_value(); }));
    ASSERT_TRUE(grabador.esperar_lanzados(1));
    ASSERT_TRUE(esperar([&] { return acciones().size() >= 3; }));
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "bloquear", "abierto"}));
    EXPECT_EQ(bloqueado_por(), "ana");
    const auto d = *copia();
    EXPECT_EQ(d.estado, GetParam().estado);
    EXPECT_EQ(d.bloqueo_activo, GetParam().bloqueo_activo);

    // Whoever holds it now gives it back when the application closes.
    liberar_todos(app, estado, {.plazo_subidas = 1s, .limite = 3s, .relojes = {}});
    EXPECT_EQ(acciones().back(), "liberar");
    EXPECT_EQ(bloqueado_por(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PrimeraLenta,
    ::testing::Values(
        // The server locked the document for the first open at once and answers it late.
        CasoPrimeraLenta{"concedido_tarde", {.puerta_tras_ruta = true, .veces = 1}, "Abierto", true},
        // The first open is refused in the end, but the lock the second got is still on the server.
        CasoPrimeraLenta{"rechazado_tras_otro_concedido", {.estado = 403, .puerta = true, .veces = 1},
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
    ASSERT_TRUE(esperar([&] { return acciones().size() == 2; }));  // and "abierto"

    switch (GetParam()) {
        case Soltar::cierre:
            liberar_todos(app, estado, {.plazo_subidas = 1s, .limite = 3s, .relojes = {}});
            break;
        case Soltar::mantenimiento:
            pasada_cerrado();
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

}  // namespace
}  // namespace quendra::pruebas
