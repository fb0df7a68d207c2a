// Closing as one phase: it runs on threads of its own whatever the shared task pool is busy with (a
// pool of four, as on a two-core machine, every thread held), cuts off the opens' downloads, and,
// when an update's install gives the locks back and the application goes on after all, nothing of
// before comes back holding a lock the server no longer keeps for it.

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "acciones/abrir/apertura.h"
#include "acciones/abrir/liberacion.h"
#include "acciones/abrir/mantenimiento.h"
#include "comun.h"
#include "soporte/pool_ocupado.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kOtros = {"8", "9", "10"};

class FaseCierre : public ConDocumentos {
protected:
    FaseCierre() : ConDocumentos(OpcionesRuntime{4, 2}) {
        for (const auto& clave : kOtros) servidor.anadir_documento(clave, "otro " + clave);
    }
    ~FaseCierre() override {
        // A test that fails early must not leave the runtime's threads held at the gate.
        servidor.abrir_puertas();
    }

    std::string bloqueado_por(const std::string& clave = kClave) const {
        return servidor.documento(clave)->bloqueado_por;
    }
    bool cierre_esperando() {
        std::lock_guard lock(estado.lineas.mutex);
        return estado.lineas.esperando_al_cerrar > 0;
    }
    bool lineas_libres() {
        std::lock_guard lock(estado.lineas.mutex);
        return estado.lineas.lineas.empty();
    }
    // Opens of the other documents whose downloads the gate holds, each on a pool thread.
    void abrir_otros_lentos(std::size_t cuantos) {
        for (std::size_t i = 0; i < cuantos; ++i) {
            const auto& clave = kOtros.at(i);
            servidor.ajustar("GET", "/api/documentos/" + clave, {.puerta = true, .veces = 1});
            ASSERT_TRUE(abrir_documento(app, parametros({{"clave", clave}, {"nombre", "otro" + clave + ".txt"}})));
            ASSERT_TRUE(servidor.esperar_retenidas(i + 1));
        }
    }
    // What the list shows as held is what the server holds for this user, document by document.
    void lista_como_el_servidor() {
        for (const auto& d : documentos()) {
            if (d.es_error) continue;
            EXPECT_EQ(d.bloqueo_activo, bloqueado_por(d.clave) == "ana") << d.clave << ": " << d.estado;
            if (d.estado == "Abierto") {
                EXPECT_EQ(bloqueado_por(d.clave), "ana") << d.clave;
            }
        }
    }
    // The application's own closing, once the person accepts it: no lock of this run stays.
    void cerrar_aplicacion() {
        OpcionesLiberarTodos o;
        o.plazo_subidas = 5s;
        o.limite = 3s;
        o.definitivo = true;
        liberar_todos(app, estado, o);
        EXPECT_EQ(bloqueado_por(), "");
        for (const auto& clave : kOtros) EXPECT_EQ(bloqueado_por(clave), "") << clave;
    }
    static OpcionesLiberarTodos opciones(std::chrono::milliseconds plazo, std::chrono::milliseconds limite) {
        OpcionesLiberarTodos o;
        o.plazo_subidas = plazo;
        o.limite = limite;
        return o;
    }
    static OpcionesMantenimiento mantenimiento(VeredictoUso uso) {
        OpcionesMantenimiento o;
        o.limite = 5s;
        o.clasificar = [uso](std::vector<DocumentoAbierto> copias) {
            std::vector<UsoClasificado> r;
            for (auto& c : copias) r.push_back({std::move(c), uso});
            return r;
        };
        return o;
    }
};

// Every pool thread is held: the loop uploads v1 of the copy (answered after 1.5 s) while the copy
// is saved as v2, two other documents' downloads are held at the gate, and one more task is busy.
// Closing still sends v2 after v1 and gives every lock back, and ends while the gate still holds
// the downloads: the opens stopped, listing and starting nothing.
TEST_F(FaseCierre, ConElPoolOcupadoLaUltimaVersionSubeYTodoSeDevuelve) {
    const auto ruta = anadir_copia("v0", base);
    abrir_otros_lentos(2);
    std::promise<void> soltar_tarea;
    auto tarea_ocupada = soltar_tarea.get_future().share();
    app.lanzar_tarea([tarea_ocupada] { tarea_ocupada.wait(); });
    servidor.ajustar("PUT", "/api/documentos/7", {.retraso = 1500ms, .veces = 1});
    arrancar_sincronizacion();
    reescribir(ruta, "v1", base + 1h);
    ASSERT_TRUE(esperar([&] { return peticiones_documento("PUT").size() == 1; }));
    reescribir(ruta, "v2", base + 2h);

    std::jthread cierre([&] { liberar_todos(app, estado, opciones(20s, 5s)); });
    cierre.join();
    EXPECT_TRUE(servidor.esperar_retenidas(2, 0ms)) << "closing waited for a held download";
    // The opens stopped at once, their downloads cut off: no line is busy any more.
    EXPECT_TRUE(lineas_libres());

    std::vector<std::string> subidas;
    for (const auto& p : peticiones_documento("PUT")) subidas.push_back(p.cuerpo);
    EXPECT_EQ(subidas, (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(servidor.documento(kClave)->contenido, "v2");
    EXPECT_EQ(bloqueado_por(), "");
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(bloqueado_por(kOtros[i]), "") << kOtros[i];
    EXPECT_EQ(documentos().size(), 1u);
    EXPECT_TRUE(grabador.lanzados().empty());
    soltar_tarea.set_value();
}

// The loop and three opens downloading slowly hold every pool thread when the person accepts
// closing. Closing's upload and releases reach the server while the gate still holds all three
// downloads, and closing ends before the gate lets them go: every lock is given back.
TEST_F(FaseCierre, ConTresDescargasLentasElCierreNoEsperaAlPool) {
    const auto ruta = anadir_copia("v0", base);
    arrancar_sincronizacion();
    ASSERT_TRUE(esperar_pasadas(1));
    abrir_otros_lentos(3);
    reescribir(ruta, "v1", base + 1h);

    OpcionesLiberarTodos o = opciones(20s, 5s);
    o.definitivo = true;
    std::jthread cierre([&] { liberar_todos(app, estado, o); });
    cierre.join();
    EXPECT_TRUE(servidor.esperar_retenidas(3, 0ms)) << "closing waited for a held download";
    EXPECT_TRUE(lineas_libres());

    EXPECT_EQ(servidor.documento(kClave)->contenido, "v1");
    EXPECT_EQ(bloqueado_por(), "");
    for (const auto& clave : kOtros) EXPECT_EQ(bloqueado_por(clave), "") << clave;
    EXPECT_EQ(documentos().size(), 1u);
    EXPECT_TRUE(grabador.lanzados().empty());

    // Nothing opens the lines again once closing was accepted: a failed update's resume included.
    reanudar_documentos(estado);
    EXPECT_TRUE(lineas_cerradas(estado.lineas));
    servidor.abrir_puertas();
    ASSERT_TRUE(esperar([&] { return lineas_libres(); }));
    for (const auto& clave : kOtros) EXPECT_EQ(bloqueado_por(clave), "") << clave;
    EXPECT_EQ(documentos().size(), 1u);
}

// An open of the document waits behind what is on its line (an upload, held here by the test);
// when that ends, every pool thread is busy, so the open's task waits for one: the line is busy
// though nothing of it runs. Closing does not wait for that line (its limits here are far longer
// than the test's wait) and asks nothing of the server; the open, once it gets a thread, neither
// asks for the lock nor lists anything.
TEST_F(FaseCierre, UnaAperturaQueEsperaUnHiloNoRetieneElCierre) {
    std::optional<TurnoLinea> subida = tomar_linea(estado.lineas, servidor.base(), kClave);
    ASSERT_TRUE(subida);
    ASSERT_TRUE(abrir_documento(app, parametros()));
    ASSERT_TRUE(esperar([&] {
        std::lock_guard lock(estado.lineas.mutex);
        const auto it = estado.lineas.lineas.find({servidor.base(), kClave});
        return it != estado.lineas.lineas.end() && it->second.cola.size() == 1;
    }));
    PoolOcupado ocupado([&](std::function<void()> t) { app.lanzar_tarea(std::move(t)); }, 4);
    subida.reset();

    std::atomic<bool> cerrado{false};
    std::jthread cierre([&] {
        liberar_todos(app, estado, opciones(120s, 5s));
        cerrado = true;
    });
    EXPECT_TRUE(esperar([&] { return cerrado.load(); })) << "closing waited for an open that had not started";
    EXPECT_TRUE(acciones().empty());

    ocupado.soltar();
    cierre.join();
    ASSERT_TRUE(esperar([&] { return lineas_libres(); }));
    EXPECT_TRUE(acciones().empty());
    EXPECT_EQ(bloqueado_por(), "");
    EXPECT_TRUE(documentos().empty());
    EXPECT_TRUE(grabador.lanzados().empty());
}

// The open's lock request reaches the server, which holds it before acting, when the person closes.
// The request is not cut off: the open gives the lock back once the server has granted it, and the
// server ends with no lock (a release sent while the grant was still to come would be undone by it).
TEST_F(FaseCierre, UnaPeticionDeBloqueoEnCaminoPrecedeALaLiberacionDelCierre) {
    servidor.ajustar("POST", "/api/documentos/7", {.puerta = true, .veces = 1});
    ASSERT_TRUE(abrir_documento(app, parametros()));
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    std::atomic<bool> cerrado{false};
    std::jthread cierre([&] {
        OpcionesLiberarTodos o = opciones(20s, 5s);
        o.definitivo = true;
        liberar_todos(app, estado, o);
        cerrado = true;
    });
    ASSERT_TRUE(esperar([&] { return cierre_esperando() || cerrado.load(); }));
    // Closing waits for the answer: nothing else is sent meanwhile.
    EXPECT_FALSE(esperar([&] { return cerrado.load() || acciones().size() > 1; }, 1s))
        << "the lock request was cut off and its release sent before the server acted on it";
    servidor.abrir_puertas();
    cierre.join();
    ASSERT_TRUE(esperar([&] { return lineas_libres(); }));
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "liberar"}));
    EXPECT_EQ(bloqueado_por(), "");
    EXPECT_TRUE(documentos().empty());
    EXPECT_TRUE(grabador.lanzados().empty());
}

// The upkeep's new lock request of a copy in use is held by the server when the person closes.
// Closing waits for it on the document's line, then gives back the lock it was granted.
TEST_F(FaseCierre, UnBloqueoDelMantenimientoEnCaminoSeDevuelveAlCerrar) {
    anadir_copia("v0", base);
    liberar_todos(app, estado, opciones(1s, 1s));
    reanudar_documentos(estado);
    ASSERT_EQ(bloqueado_por(), "");
    servidor.ajustar("POST", "/api/documentos/7", {.puerta = true, .veces = 1});
    std::jthread mantenimiento_([&] { pasada_mantenimiento(app, estado, mantenimiento(VeredictoUso::EnUso)); });
    ASSERT_TRUE(servidor.esperar_retenidas(1));

    std::jthread cierre([&] {
        OpcionesLiberarTodos o = opciones(20s, 5s);
        o.definitivo = true;
        liberar_todos(app, estado, o);
    });
    ASSERT_TRUE(esperar([&] { return cierre_esperando(); }));
    servidor.abrir_puertas();
    cierre.join();
    mantenimiento_.join();
    EXPECT_EQ(bloqueado_por(), "");
    EXPECT_EQ(acciones(), (std::vector<std::string>{"liberar", "bloquear", "liberar"}));
}

// An open's lock was granted and its download is slow when an update's install gives every lock
// back, and the new version then fails to start. The open does not come back listing that lock as
// held: it stopped when the install began. The document can be opened again afterwards.
TEST_F(FaseCierre, UnaAperturaDeAntesDeLaInstalacionNoVuelveConElBloqueo) {
    servidor.ajustar("GET", "/api/documentos/7", {.puerta = true, .veces = 1});
    ASSERT_TRUE(abrir_documento(app, parametros()));
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    ASSERT_EQ(bloqueado_por(), "ana");

    liberar_todos(app, estado, opciones(300ms, 300ms));
    reanudar_documentos(estado);
    servidor.abrir_puertas();
    ASSERT_TRUE(esperar([&] { return lineas_libres(); }));

    EXPECT_EQ(bloqueado_por(), "");
    EXPECT_TRUE(documentos().empty());
    EXPECT_TRUE(grabador.lanzados().empty());
    lista_como_el_servidor();

    ASSERT_TRUE(abrir_documento(app, parametros()));
    ASSERT_TRUE(esperar([&] { return !documentos().empty() && documentos()[0].estado == "Abierto"; }));
    lista_como_el_servidor();
    cerrar_aplicacion();
}

// The person closes from the tray while the install's closing waits for a busy line (the loop's
// upload, held at the gate). The tray's closing joins it; the install then fails to start the new
// version, and its resume does not open the lines again: the upkeep cannot lock the document anew,
// and the application exits with no lock on the server.
TEST_F(FaseCierre, UnCierreAceptadoDuranteLaInstalacionNoSeReabre) {
    const auto ruta = anadir_copia("v0", base);
    servidor.ajustar("PUT", "/api/documentos/7", {.puerta = true, .veces = 1});
    arrancar_sincronizacion();
    reescribir(ruta, "v1", base + 1h);
    ASSERT_TRUE(servidor.esperar_retenidas(1));

    std::jthread instalacion([&] {
        liberar_todos(app, estado, opciones(1s, 500ms));
        reanudar_documentos(estado);
    });
    ASSERT_TRUE(esperar([&] { return cierre_esperando(); }));
    std::jthread bandeja([&] {
        OpcionesLiberarTodos o = opciones(20s, 3s);
        o.definitivo = true;
        liberar_todos(app, estado, o);
    });
    instalacion.join();
    bandeja.join();
    EXPECT_EQ(bloqueado_por(), "");
    EXPECT_TRUE(lineas_cerradas(estado.lineas));

    // The upkeep finds the copy in use; the upload's answer comes.
    pasada_mantenimiento(app, estado, mantenimiento(VeredictoUso::EnUso));
    servidor.abrir_puertas();
    ASSERT_TRUE(esperar([&] { return lineas_libres(); }));
    pasada_mantenimiento(app, estado, mantenimiento(VeredictoUso::EnUso));
    EXPECT_EQ(bloqueado_por(), "");
    EXPECT_EQ(acciones(), (std::vector<std::string>{"liberar"}));
    lista_como_el_servidor();
}

// A release gets no answer while the server holds it at its gate. Closing's own: its resend is held
// too, or answered (the application then goes on, after an update that could not start); or the
// upkeep's, whose resend on its next pass is answered. The upkeep then finds the copy in use and
// locks it again, but does not show it as held while the first release may still land; when it
// lands, the next pass locks the document again and shows it.
TEST_F(FaseCierre, UnaLiberacionSinRespuestaSeRecuerdaAunqueSuReenvioSeResponda) {
    enum class Quien { cierre, mantenimiento };
    struct Caso {
        const char* nombre;
        Quien quien;
        int retenidas;  // sends the gate holds
    };
    const Caso casos[] = {
        {"cierre, el reenvio tambien sin respuesta", Quien::cierre, 2},
        {"cierre, el reenvio respondido", Quien::cierre, 1},
        {"mantenimiento, el reenvio respondido", Quien::mantenimiento, 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        servidor.quitar_ajustes();
        servidor.olvidar_peticiones();
        {
            std::lock_guard lock(estado.mutex_documentos);
            estado.documentos.clear();
        }
        anadir_copia("v0", base);
        servidor.ajustar("POST", "/api/documentos/7", {.puerta = true, .veces = c.retenidas});
        if (c.quien == Quien::cierre) {
            liberar_todos(app, estado, opciones(1s, 300ms));
            reanudar_documentos(estado);
            EXPECT_EQ(documentos()[0].estado, "Sin uso (liberado; se sube si cambia)");
        } else {
            // Released for disuse; the first send is held, the next pass's is answered.
            auto sin_uso = mantenimiento(VeredictoUso::Desconocido);
            sin_uso.limite = 300ms;
            pasada_mantenimiento(app, estado, sin_uso);
            pasada_mantenimiento(app, estado, sin_uso);
        }
        ASSERT_TRUE(servidor.esperar_retenidas(static_cast<std::size_t>(c.retenidas)));
        ASSERT_EQ(acciones(), (std::vector<std::string>{"liberar", "liberar"}));
        if (c.retenidas == 1) {
            ASSERT_EQ(bloqueado_por(), "");
            std::lock_guard lock(estado.mutex_pendientes);
            EXPECT_TRUE(estado.pendientes.empty()) << "the answered release is not sent again";
        }

        pasada_mantenimiento(app, estado, mantenimiento(VeredictoUso::EnUso));
        EXPECT_EQ(bloqueado_por(), "ana");
        EXPECT_FALSE(documentos()[0].bloqueo_activo);
        EXPECT_NE(documentos()[0].estado, "Abierto");

        servidor.abrir_puertas();
        ASSERT_TRUE(esperar([&] { return bloqueado_por().empty(); }));
        lista_como_el_servidor();
        pasada_mantenimiento(app, estado, mantenimiento(VeredictoUso::EnUso));
        EXPECT_EQ(documentos()[0].estado, "Abierto");
        EXPECT_TRUE(documentos()[0].bloqueo_activo);
        lista_como_el_servidor();
        // What was known of the first release was used up by the lock it made doubtful.
        pasada_mantenimiento(app, estado, mantenimiento(VeredictoUso::EnUso));
        EXPECT_TRUE(documentos()[0].bloqueo_activo);
        EXPECT_EQ(bloqueado_por(), "ana");
    }
    cerrar_aplicacion();
}

}  // namespace
}  // namespace quendra::pruebas
