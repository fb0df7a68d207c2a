// Closing while work of a document is on its way: an upload the sync loop has sent, an open waiting
// behind a release, an open whose lock request the server holds. Each document's work runs on its
// line, one job after another, so closing waits for what is on its way and then sends the last
// version and the release; what has not started does not start.

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "acciones/abrir/apertura.h"
#include "acciones/abrir/liberacion.h"
#include "acciones/abrir/limpieza.h"
#include "acciones/abrir/mantenimiento.h"
#include "acciones/abrir/marcas.h"
#include "comun.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Cierre : public ConDocumentos {
protected:
    std::string bloqueado_por(const std::string& clave = kClave) const {
        return servidor.documento(clave)->bloqueado_por;
    }
    // Work waits on some document's line behind what is on its way.
    bool trabajo_en_cola() {
        std::lock_guard lock(estado.lineas.mutex);
        return std::any_of(estado.lineas.lineas.begin(), estado.lineas.lineas.end(),
                           [](const auto& l) { return !l.second.cola.empty(); });
    }
    // Closing waits for some document's line, behind what is on its way.
    bool cierre_esperando() {
        std::lock_guard lock(estado.lineas.mutex);
        return estado.lineas.esperando_al_cerrar > 0;
    }
    // No document's line has work on it or waiting.
    bool lineas_libres() {
        std::lock_guard lock(estado.lineas.mutex);
        return estado.lineas.lineas.empty();
    }
    std::vector<std::string> cuerpos_subidos() const {
        std::vector<std::string> r;
        for (const auto& p : peticiones_documento("PUT")) r.push_back(p.cuerpo);
        return r;
    }
    std::string estado_doc() { return documentos().at(0).estado; }
    static OpcionesLiberarTodos opciones(std::chrono::milliseconds plazo, std::chrono::milliseconds limite) {
        return {.plazo_subidas = plazo, .limite = limite, .relojes = {}};
    }
};

// The loop's upload of v1 is held at the server when the copy is saved as v2 and the application
// closes. Closing waits for v1's answer and only then sends v2: the server ends with the last
// version, and the marker stands for it.
TEST_F(Cierre, LaSubidaEnCaminoVaAntesQueLaUltimaVersion) {
    const auto ruta = anadir_copia("v0", base);
    servidor.ajustar("PUT", "/api/documentos/7", {.puerta = true, .veces = 1});
    arrancar_sincronizacion();
    reescribir(ruta, "v1", base + 1h);
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    reescribir(ruta, "v2", base + 2h);

    std::jthread cierre([&] { liberar_todos(app, estado, opciones(20s, 3s)); });
    ASSERT_TRUE(esperar([&] { return cierre_esperando(); }));
    servidor.abrir_puertas();
    cierre.join();

    EXPECT_EQ(cuerpos_subidos(), (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(servidor.documento(kClave)->contenido, "v2");
    EXPECT_EQ(acciones(), (std::vector<std::string>{"liberar"}));
    EXPECT_EQ(bloqueado_por(), "");
    EXPECT_TRUE(copia_al_dia(ruta));
}

// The same, but v1 stays held past closing's time: closing sends nothing more of that copy, gives
// the lock back, and ends. When v1 is stored after all, the copy (v2) is not one the server was
// given, so the next run's sweep keeps it.
TEST_F(Cierre, SiLaSubidaEnCaminoNoAcabaATiempoLaCopiaSeConserva) {
    const auto ruta = anadir_copia("v0", base);
    servidor.ajustar("PUT", "/api/documentos/7", {.puerta = true, .veces = 1});
    arrancar_sincronizacion();
    reescribir(ruta, "v1", base + 1h);
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    reescribir(ruta, "v2", base + 2h);

    liberar_todos(app, estado, opciones(500ms, 1s));
    EXPECT_EQ(cuerpos_subidos(), (std::vector<std::string>{"v1"}));
    EXPECT_EQ(bloqueado_por(), "");

    servidor.abrir_puertas();
    ASSERT_TRUE(esperar([&] { return estado_doc().starts_with("Sincronizado ("); }));
    ASSERT_TRUE(esperar([&] { return lineas_libres(); }));
    EXPECT_EQ(cuerpos_subidos(), (std::vector<std::string>{"v1"}));
    EXPECT_FALSE(copia_al_dia(ruta));
    limpiar_carpeta_sesion(estado.carpeta_sesion);
    EXPECT_EQ(leer_fichero(ruta), "v2");
}

// An upload that got no answer may still be stored later, after a newer one: from then on no marker
// vouches for the copy, whatever the later uploads' answers, so the sweep keeps it.
TEST_F(Cierre, TrasUnaSubidaSinRespuestaNingunaMarcaAvalaLaCopia) {
    const auto ruta = anadir_copia("v0", base);
    marcar_sincronizado(estado, ruta, version_con_hora(ruta, base));
    ASSERT_TRUE(copia_al_dia(ruta));
    servidor.ajustar("PUT", "/api/documentos/7", {.corte = Corte::AntesDeResponder, .veces = 1});
    arrancar_sincronizacion();
    reescribir(ruta, "v1", base + 1h);
    // The failed state lasts only until the loop's next pass, which a busy machine may run before
    // anyone looks; the marker's removal stays.
    ASSERT_TRUE(esperar([&] { return !fs::exists(ruta.string() + ".sync"); }));
    reescribir(ruta, "v2", base + 2h);
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "v2"; }));
    ASSERT_TRUE(esperar([&] { return estado_doc().starts_with("Sincronizado ("); }));
    EXPECT_FALSE(copia_al_dia(ruta));
}

struct CasoBloqueoEnCamino {
    std::string nombre;
    std::chrono::milliseconds plazo;
    std::chrono::milliseconds limite;
    bool abrir_antes_del_fin;  // the held answer comes while closing still waits
};

void PrintTo(const CasoBloqueoEnCamino& c, std::ostream* os) { *os << c.nombre; }

class BloqueoEnCaminoAlCerrar : public Cierre, public ::testing::WithParamInterface<CasoBloqueoEnCamino> {};

// The server grants an open's lock and holds the answer when the application closes. The open stops
// there: nothing is downloaded, listed or started, and the lock goes back, whether its answer comes
// while closing waits or only after closing's time.
TEST_P(BloqueoEnCaminoAlCerrar, LaAperturaSeParaYElBloqueoSeDevuelve) {
    servidor.ajustar("POST", "/api/documentos/7", {.puerta_tras_ruta = true, .veces = 1});
    ASSERT_TRUE(abrir_documento(app, parametros()).has_value());
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    ASSERT_EQ(bloqueado_por(), "ana");

    std::jthread cierre([&] { liberar_todos(app, estado, opciones(GetParam().plazo, GetParam().limite)); });
    if (GetParam().abrir_antes_del_fin) {
        ASSERT_TRUE(esperar([&] { return cierre_esperando(); }));
        servidor.abrir_puertas();
        cierre.join();
    } else {
        cierre.join();
        servidor.abrir_puertas();
    }
    ASSERT_TRUE(esperar([&] { return lineas_libres(); }));
    const auto vistas = acciones();
    ASSERT_FALSE(vistas.empty());
    EXPECT_EQ(vistas.front(), "bloquear");
    EXPECT_EQ(vistas.back(), "liberar");
    EXPECT_EQ(std::count(vistas.begin(), vistas.end(), "abierto"), 0);
    EXPECT_EQ(bloqueado_por(), "");
    EXPECT_TRUE(peticiones_documento("GET").empty());
    EXPECT_TRUE(documentos().empty());
    EXPECT_TRUE(grabador.lanzados().empty());
}

INSTANTIATE_TEST_SUITE_P(Casos, BloqueoEnCaminoAlCerrar,
                         ::testing::Values(CasoBloqueoEnCamino{"respondido_durante_el_cierre", 20s, 3s, true},
                                           CasoBloqueoEnCamino{"respondido_tras_el_cierre", 300ms, 300ms, false}),
                         [](const auto& info) { return info.param.nombre; });

// An open waits behind the release of its document, which the server holds, when the application
// closes, while another document's lock is given back slowly. The release is answered during
// closing: the waiting open never starts, and no lock of this run is left on the server.
TEST_F(Cierre, UnaAperturaQueEsperaUnaLiberacionNoSigueTrasCerrar) {
    ASSERT_TRUE(abrir_documento(app, parametros()).has_value());
    ASSERT_TRUE(esperar([&] { return apertura_terminada(); }));
    ASSERT_TRUE(grabador.esperar_lanzados(1));
    // Another listed document, whose release at closing is held too.
    servidor.anadir_documento("8", "otro");
    servidor.con_estado([](EstadoServidor& e) { e.documentos["8"].bloqueado_por = "ana"; });
    listar_otro();

    // The upkeep finds the document closed and gives its lock back; the server holds that release.
    servidor.ajustar("POST", "/api/documentos/7", {.puerta = true, .veces = 1});
    std::jthread mantenimiento([&] {
        OpcionesMantenimiento o;
        o.limite = 20s;
        o.clasificar = [](std::vector<DocumentoAbierto> copias) {
            std::vector<UsoClasificado> r;
            for (auto& c : copias) {
                const auto uso = c.clave == kClave ? VeredictoUso::Cerrado : VeredictoUso::EnUso;
                r.push_back({std::move(c), uso});
            }
            return r;
        };
        pasada_mantenimiento(app, estado, o);
    });
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    ASSERT_TRUE(abrir_documento(app, parametros()).has_value());
    ASSERT_TRUE(esperar([&] { return trabajo_en_cola(); }));

    servidor.ajustar("POST", "/api/documentos/8", {.puerta = true, .veces = 1});
    std::jthread cierre([&] { liberar_todos(app, estado, opciones(20s, 5s)); });
    ASSERT_TRUE(servidor.esperar_retenidas(2));
    servidor.abrir_puertas();
    cierre.join();
    mantenimiento.join();
    ASSERT_TRUE(esperar([&] { return lineas_libres(); }));

    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "abierto", "liberar"}));
    EXPECT_EQ(bloqueado_por(), "");
    EXPECT_EQ(bloqueado_por("8"), "");
    EXPECT_EQ(grabador.lanzados().size(), 1u);
}

// The upkeep's release of a document no longer in use is held at the server when the application
// closes. Closing waits for it and, as it gets no answer, sends it again: the server does not keep
// the lock, whatever becomes of the held one.
TEST_F(Cierre, UnaLiberacionEnCaminoSinRespuestaSeEnviaDeNuevo) {
    anadir_copia("v0", base);
    servidor.ajustar("POST", "/api/documentos/7", {.puerta = true, .veces = 1});
    std::jthread mantenimiento([&] {
        OpcionesMantenimiento o;
        o.limite = 500ms;
        o.clasificar = [](std::vector<DocumentoAbierto> copias) {
            std::vector<UsoClasificado> r;
            for (auto& c : copias) r.push_back({std::move(c), VeredictoUso::Desconocido});
            return r;
        };
        pasada_mantenimiento(app, estado, o);
    });
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    liberar_todos(app, estado, opciones(5s, 3s));
    mantenimiento.join();
    EXPECT_EQ(acciones(), (std::vector<std::string>{"liberar", "liberar"}));
    EXPECT_EQ(bloqueado_por(), "");
    servidor.abrir_puertas();
}

// An update's install gives every lock back and then cannot start the new version: this one goes
// on, and so do its documents. The copy shows its lock as given back, its saves go up, and it can be
// opened (and locked) again.
TEST_F(Cierre, SiLaAplicacionSigueLosDocumentosVuelvenASincronizarse) {
    const auto ruta = anadir_copia("v0", base);
    arrancar_sincronizacion();
    liberar_todos(app, estado, opciones(1s, 3s));
    EXPECT_EQ(bloqueado_por(), "");

    reanudar_documentos(estado);
    EXPECT_EQ(estado_doc(), "Sin uso (liberado; se sube si cambia)");
    EXPECT_FALSE(documentos()[0].bloqueo_activo);
    reescribir(ruta, "v1", base + 1h);
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "v1"; }));

    ASSERT_TRUE(abrir_documento(app, parametros()).has_value());
    ASSERT_TRUE(esperar([&] { return estado_doc() == "Abierto"; }));
    EXPECT_EQ(bloqueado_por(), "ana");
    ASSERT_TRUE(grabador.esperar_lanzados(1));
}

}  // namespace
}  // namespace quendra::pruebas
