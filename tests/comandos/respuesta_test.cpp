// Every handled call gets exactly one reply: when its body throws, when its task never runs, and
// under many asynchronous calls at once.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comandos/despachador.h"
#include "llamar.h"
#include "soporte/aplicacion_prueba.h"

namespace quendra {
namespace {

using pruebas::AplicacionPrueba;
using pruebas::como_texto;

// The replies of many calls, each counted.
class Buzon {
public:
    // One reply count and one last reply text per call index; every index later given to
    // resolutor, cuenta or texto must be below `llamadas`, because the vectors are indexed without
    // a check.
    explicit Buzon(std::size_t llamadas) : cuentas_(llamadas), textos_(llamadas) {}

    // The resolver captures `this`, so the Buzon must outlive every call that can still answer.
    // Each reply bumps its own count and the total under the mutex. The last text overwrites the
    // earlier one, so a second reply shows up as a count of 2.
    ResolutorComando resolutor(std::size_t i) {
        return [this, i](RespuestaComando r) {
            std::lock_guard lock(mutex_);
            ++cuentas_[i];
            textos_[i] = como_texto(r);
            ++total_;
            cambio_.notify_all();
        };
    }
    // Waits with no timeout for replies in all, not for distinct calls. A duplicate reply also
    // moves the total, so tests check each count separately afterwards.
    void esperar(std::size_t total) {
        std::unique_lock lock(mutex_);
        cambio_.wait(lock, [&] { return total_ >= total; });
    }
    int cuenta(std::size_t i) const {
        std::lock_guard lock(mutex_);
        return cuentas_[i];
    }
    std::string texto(std::size_t i) const {
        std::lock_guard lock(mutex_);
        return textos_[i];
    }

private:
    // Mutable so the const readers cuenta and texto can lock it too.
    mutable std::mutex mutex_;
    std::condition_variable cambio_;
    std::vector<int> cuentas_;
    std::vector<std::string> textos_;
    std::size_t total_ = 0;
};

// Every call comes from the "main" window with the app's origin. The default name matches the
// command registered by que_lanza.
LlamadaComando llamada(std::string carga, ResolutorComando r, std::string nombre = "prueba") {
    return {std::move(nombre), std::move(carga), "main", "quendra-app://localhost", std::move(r)};
}

// The body throws with the payload's own text as the message, so a test can check that this text
// never reaches the reply.
Comando que_lanza(Modo modo) {
    return registrar("prueba", modo, "null", argumentos(arg::texto("t")),
                     [](std::string t) -> std::expected<void, std::string> { throw std::runtime_error(t); });
}

TEST(UnaRespuesta, UnCuerpoQueLanzaRespondeUnaVezSinMostrarLoLanzado) {
    for (Modo modo : {Modo::sincrono, Modo::asincrono}) {
        Buzon buzon(1);
        const Comando c = que_lanza(modo);
        {
            // The app lives in an inner scope so that its shutdown happens before the count is
            // read: stopping must not produce a second reply.
            AplicacionPrueba app;
            ejecutar_comando(app, c, llamada(R"({"t":"token secreto"})", buzon.resolutor(0)));
            buzon.esperar(1);
        }
        EXPECT_EQ(buzon.cuenta(0), 1);
        // The reply names only the command; the thrown text, taken from the payload, is not shown.
        EXPECT_EQ(buzon.texto(0), "err:error interno en la orden prueba");
    }
}

// A handle whose runtime drops tasks without running them, as a stopping runtime does.
class AplicacionQueDescarta final : public Aplicacion {
public:
    bool en_hilo_principal(std::function<void()>) override { return false; }
    // Tasks are kept unrun, so clearing `guardadas` destroys them the way a stopping runtime
    // would. With `lanzar_falla` set, launching throws instead, to exercise a failed launch.
    void lanzar_tarea(std::function<void()> tarea) override {
        if (lanzar_falla) throw std::runtime_error("sin runtime");
        guardadas.push_back(std::move(tarea));
    }
    void lanzar_bloqueante(std::function<void()>) override {}
    void lanzar_hilo(std::function<void()>) override {}
    void emitir(std::string_view, std::string, std::optional<std::string>) override {}
    std::filesystem::path carpeta_aplicacion() const override { return {}; }
    std::deque<std::function<void()>> guardadas;
    bool lanzar_falla = false;
};

TEST(UnaRespuesta, UnaTareaQueNuncaCorreRespondeAlDescartarse) {
    Buzon buzon(2);
    AplicacionQueDescarta app;
    // The call counts as handled even though its task has not run, and the count of 0 shows that
    // no reply has gone out yet.
    EXPECT_TRUE(despachar_comando(app, llamada(R"({"p":{}})", buzon.resolutor(0), "autofirma_firmar")));
    EXPECT_EQ(buzon.cuenta(0), 0);
    app.guardadas.clear();  // the runtime drops it
    // Destroying the stored task, unrun, is what produces the one reply.
    EXPECT_EQ(buzon.cuenta(0), 1);
    EXPECT_EQ(buzon.texto(0), "err:la orden autofirma_firmar termino sin respuesta");

    app.lanzar_falla = true;
    // Even when launching the task throws, the call is handled and answered once, with the
    // internal error text.
    EXPECT_TRUE(despachar_comando(app, llamada("{}", buzon.resolutor(1), "listar_docs")));
    EXPECT_EQ(buzon.cuenta(1), 1);
    EXPECT_EQ(buzon.texto(1), "err:error interno en la orden listar_docs");
}

TEST(UnaRespuesta, AlDetenerseElRuntimeLasTareasEnColaRespondenUnaVez) {
    constexpr std::size_t kEnCola = 5;
    // Slot 0 is the blocking call, slots 1 to kEnCola are the queued calls, and the last slot is
    // the call made after the stop.
    Buzon buzon(kEnCola + 2);
    const Comando lanza = que_lanza(Modo::asincrono);
    std::atomic<bool> empezada{false};
    {
        // A single task thread, so the blocking call occupies it and every later asynchronous call
        // stays queued.
        AplicacionPrueba app({}, OpcionesRuntime{1, 1});
        Runtime& runtime = app.runtime();
        // Holds the only task thread until the runtime has stopped, so the calls behind it stay queued.
        const Comando espera = registrar("espera", Modo::asincrono, "null", argumentos(),
                                         [&]() -> std::expected<void, std::string> {
                                             empezada = true;
                                             while (!runtime.detenido()) std::this_thread::yield();
                                             return {};
                                         });
        // The body spins until the runtime reports it has stopped; only then does it return and
        // answer ok.
        ejecutar_comando(app, espera, llamada("{}", buzon.resolutor(0), "espera"));
        while (!empezada) std::this_thread::yield();
        // These calls are made only after the blocker has started, so none of them can be taken up
        // by the one thread.
        for (std::size_t i = 1; i <= kEnCola; ++i) {
            ejecutar_comando(app, lanza, llamada(R"({"t":"x"})", buzon.resolutor(i)));
        }
        runtime.detener();  // the queued tasks are destroyed here, unrun
        EXPECT_EQ(buzon.cuenta(0), 1);
        // The blocking call finished its body during the stop and kept its normal reply.
        EXPECT_EQ(buzon.texto(0), "ok:null");
        for (std::size_t i = 1; i <= kEnCola; ++i) {
            EXPECT_EQ(buzon.cuenta(i), 1) << i;
            EXPECT_EQ(buzon.texto(i), "err:la orden prueba termino sin respuesta") << i;
        }
        // A call after the stop is answered at once the same way.
        ejecutar_comando(app, lanza, llamada(R"({"t":"x"})", buzon.resolutor(kEnCola + 1)));
        EXPECT_EQ(buzon.texto(kEnCola + 1), "err:la orden prueba termino sin respuesta");
    }
    // After the app is destroyed, every call, including the one made after the stop, still has
    // exactly one reply.
    for (std::size_t i = 0; i <= kEnCola + 1; ++i) EXPECT_EQ(buzon.cuenta(i), 1) << i;
}

TEST(UnaRespuesta, MilLlamadasAsincronasALaVez) {
    constexpr std::size_t kHilos = 8;
    constexpr std::size_t kPorHilo = 125;
    // 8 threads of 125 calls each make 1000 calls, sent concurrently.
    constexpr std::size_t kTotal = kHilos * kPorHilo;
    Buzon buzon(kTotal);
    const Comando eco = registrar("eco", Modo::asincrono, "u64", argumentos(arg::u64("n")),
                                  [](std::uint64_t n) -> std::expected<std::uint64_t, std::string> { return n * 2; });
    const Comando lanza = que_lanza(Modo::asincrono);

    // Four kinds of call, by index: an echo, a throwing body, a late refusal, a body that answers
    // later from the blocking pool.
    auto esperado = [](std::size_t i) -> std::string {
        switch (i % 4) {
            case 0:
                return "ok:" + std::to_string(i * 2);
            case 1:
                return "err:error interno en la orden prueba";
            case 2:
                return "err:invalid args `p` for command `ocr_documento`: missing field `clave`";
            default:
                return "err:La cadena de conexion externa no tiene servidor o base de datos";
        }
    };
    {
        AplicacionPrueba app({}, OpcionesRuntime{8, 2});
        std::vector<std::thread> hilos;
        for (std::size_t h = 0; h < kHilos; ++h) {
            hilos.emplace_back([&, h] {
                for (std::size_t k = 0; k < kPorHilo; ++k) {
                    // Indices never collide across threads: for example h=2, k=3 gives i=253, and
                    // 253 % 4 = 1 selects the throwing body.
                    const std::size_t i = h * kPorHilo + k;
                    auto r = buzon.resolutor(i);
                    switch (i % 4) {
                        case 0:
                            // The echo doubles its argument, so i=4 sends {"n":4} and expects
                            // "ok:8".
                            ejecutar_comando(app, eco, llamada(R"({"n":)" + std::to_string(i) + "}", r));
                            break;
                        case 1:
                            ejecutar_comando(app, lanza, llamada(R"({"t":"x"})", r));
                            break;
                        case 2:
                            despachar_comando(app, llamada(R"({"p":{}})", r, "ocr_documento"));
                            break;
                        default:
                            despachar_comando(
                                app, llamada(R"({"conexion":["c","t","k"],"col":"x"})", r, "sqlserver_listar"));
                            break;
                    }
                }
            });
        }
        for (auto& h : hilos) h.join();
        buzon.esperar(kTotal);
        // Each of the 1000 calls, refused or not, accounts for exactly one launched task.
        EXPECT_EQ(app.tareas_lanzadas(), kTotal);
    }  // the runtime stops here; nothing may reply a second time
    // ASSERT rather than EXPECT stops at the first bad index instead of reporting up to a thousand
    // failures.
    for (std::size_t i = 0; i < kTotal; ++i) {
        ASSERT_EQ(buzon.cuenta(i), 1) << i;
        ASSERT_EQ(buzon.texto(i), esperado(i)) << i;
    }
}

TEST(UnaRespuesta, UnResolutorQueLanzaNoRompeElDespacho) {
    AplicacionPrueba app;
    int llamadas = 0;
    EXPECT_TRUE(despachar_comando(app, llamada("{}",
                                               [&](RespuestaComando) {
                                                   ++llamadas;
                                                   throw std::runtime_error("ventana cerrada");
                                               },
                                               "version_cmd")));
    EXPECT_EQ(llamadas, 1);
    // A later call through the same app still gets its normal reply, so the throwing resolver left
    // nothing broken.
    EXPECT_EQ(pruebas::llamar(app, "version_cmd", std::string("{}")).respuesta, R"(ok:"0.2.52")");
}

TEST(UnaRespuesta, UnCuerpoAplazadoRespondeMasTardeUnaVezONingunaSiSeDescarta) {
    // The body keeps its reply; the call answers when the body does, from whatever thread.
    std::mutex mutex;
    // Holds the responders of the "luego" and "nunca" calls; the "ya" call answers inside the body
    // and stores nothing.
    std::map<std::string, Responder<std::string>> guardadas;
    for (const Modo modo : {Modo::sincrono, Modo::asincrono}) {
        SCOPED_TRACE(modo == Modo::sincrono ? "sincrono" : "asincrono");
        const Comando c = registrar("prueba", modo, "string", argumentos(arg::texto("t")), [&](std::string t) {
            return Aplazada<std::string>{[&, t](Responder<std::string> responder) {
                if (t == "ya") return responder(std::string("al momento"));
                std::lock_guard lock(mutex);
                guardadas[t] = std::move(responder);
            }};
        });
        Buzon buzon(3);
        AplicacionPrueba app;
        ejecutar_comando(app, c, llamada(R"({"t":"ya"})", buzon.resolutor(0)));
        ejecutar_comando(app, c, llamada(R"({"t":"luego"})", buzon.resolutor(1)));
        ejecutar_comando(app, c, llamada(R"({"t":"nunca"})", buzon.resolutor(2)));
        buzon.esperar(1);
        // The bodies may run on a task thread, so the test spins until both deferred responders
        // have been stored.
        for (;;) {
            std::lock_guard lock(mutex);
            if (guardadas.size() == 2) break;
        }
        EXPECT_EQ(buzon.texto(0), R"(ok:"al momento")");
        EXPECT_EQ(buzon.cuenta(1), 0);
        {
            std::lock_guard lock(mutex);
            // A copy of the responder answers from another thread. Its second answer must be
            // dropped, leaving a count of 1 and the first text.
            std::thread otro([r = guardadas.at("luego")] {
                r(std::unexpected(std::string("tarde")));
                r(std::string("otra vez"));  // a second answer is dropped
            });
            otro.join();
            // Dropping the last holder of the "nunca" responder, uncalled, makes that call answer
            // with the no-reply error.
            guardadas.clear();  // the third reply is dropped uncalled
        }
        buzon.esperar(3);
        EXPECT_EQ(buzon.texto(1), "err:tarde");
        EXPECT_EQ(buzon.cuenta(1), 1);
        EXPECT_EQ(buzon.texto(2), "err:la orden prueba termino sin respuesta");
    }
}

}  // namespace
}  // namespace quendra
