// The task runtime: tasks survive each other's exceptions, blocking work hands its result (or its
// exception) back and may nest, timers fire once or repeatedly until told to stop, and stopping drops
// queued work without running it.

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/arranque/runtime.h"

namespace quendra {
namespace {

TEST(Runtime, UnaTareaQueLanzaNoDetieneSuHilo) {
    Runtime runtime(OpcionesRuntime{1, 1});  // one thread: the second task needs the same thread
    std::promise<void> hecha;
    runtime.lanzar([] { throw std::runtime_error("fallo"); });
    runtime.lanzar([&] { hecha.set_value(); });
    hecha.get_future().get();
}

TEST(Runtime, EsperarBloqueanteDevuelveElResultadoOLaExcepcion) {
    Runtime runtime(OpcionesRuntime{2, 1});
    std::promise<int> resultado;
    std::promise<std::string> error;
    runtime.lanzar([&] {
        resultado.set_value(runtime.esperar_bloqueante([&] { return runtime.en_hilo_bloqueante() ? 42 : -1; }));
    });
    runtime.lanzar([&] {
        try {
            runtime.esperar_bloqueante([]() -> int { throw std::runtime_error("sin espacio"); });
            error.set_value("sin excepcion");
        } catch (const std::runtime_error& e) {
            error.set_value(e.what());
        }
    });
    EXPECT_EQ(resultado.get_future().get(), 42);
    EXPECT_EQ(error.get_future().get(), "sin espacio");
}

TEST(Runtime, EsperarBloqueanteAnidadoNoAgotaSuPool) {
    Runtime runtime(OpcionesRuntime{1, 1});  // one blocking thread: a nested wait must run in place
    std::promise<int> resultado;
    runtime.lanzar([&] {
        resultado.set_value(runtime.esperar_bloqueante([&] { return runtime.esperar_bloqueante([] { return 7; }) + 1; }));
    });
    EXPECT_EQ(resultado.get_future().get(), 8);
    EXPECT_FALSE(runtime.en_hilo_bloqueante());
}

TEST(Runtime, TemporizadoresUnaVezCadaYCancelados) {
    Runtime runtime;
    std::atomic<int> cancelado_corrio{0};
    std::atomic<int> vueltas{0};
    std::promise<void> tercera;
    std::promise<int> final;

    auto cancelado = runtime.despues_de(std::chrono::milliseconds(300), [&] { ++cancelado_corrio; });
    cancelar(cancelado);
    cancelar(cancelado);  // idempotent
    runtime.cada(std::chrono::milliseconds(1), [&] {
        if (++vueltas == 3) {
            tercera.set_value();
            return false;
        }
        return true;
    });
    tercera.get_future().get();
    // A later one-shot timer: by the time it fires, a cancelled timer would have fired and a stopped
    // repetition would have run again.
    runtime.despues_de(std::chrono::milliseconds(400), [&] { final.set_value(vueltas.load()); });
    EXPECT_EQ(final.get_future().get(), 3);
    EXPECT_EQ(cancelado_corrio.load(), 0);
}

TEST(Runtime, AlDetenerseLoEncoladoSeDestruyeSinCorrer) {
    std::atomic<bool> corrio{false};
    auto testigo = std::make_shared<int>(0);
    auto testigo_tardio = std::make_shared<int>(0);
    std::weak_ptr<int> vigilado = testigo;
    std::weak_ptr<int> vigilado_tardio = testigo_tardio;
    std::atomic<bool> empezada{false};
    Runtime runtime(OpcionesRuntime{1, 1});
    runtime.lanzar([&] {
        empezada = true;
        while (!runtime.detenido()) std::this_thread::yield();
    });
    while (!empezada) std::this_thread::yield();
    runtime.lanzar([&corrio, testigo = std::move(testigo)] { corrio = true; });
    auto temporizador = runtime.despues_de(std::chrono::hours(1), [&] { corrio = true; });
    runtime.detener();
    // Queued work is gone by the time detener returns, not later.
    EXPECT_TRUE(vigilado.expired());
    EXPECT_TRUE(runtime.detenido());
    // Work handed over afterwards is dropped the same way; stopping again changes nothing.
    runtime.lanzar([&corrio, t = std::move(testigo_tardio)] { corrio = true; });
    EXPECT_TRUE(vigilado_tardio.expired());
    cancelar(temporizador);
    runtime.detener();
    EXPECT_FALSE(corrio.load());
}

// A task waits for blocking work that is still queued when the runtime stops (the one blocking
// thread is busy): the queued job is dropped, its waiter gets a broken promise, and the stop ends
// instead of waiting for that task for ever.
TEST(Runtime, AlDetenerseUnaTareaQueEsperaTrabajoBloqueanteNoLoRetiene) {
    Runtime runtime(OpcionesRuntime{1, 1});
    std::promise<void> soltar_bloqueante;
    auto soltar = soltar_bloqueante.get_future().share();
    std::atomic<bool> bloqueante_ocupado{false};
    runtime.lanzar_bloqueante([&bloqueante_ocupado, soltar] {
        bloqueante_ocupado = true;
        soltar.wait();
    });
    while (!bloqueante_ocupado) std::this_thread::yield();
    std::promise<std::string> fin_tarea;
    std::atomic<bool> tarea_empezada{false};
    runtime.lanzar([&] {
        tarea_empezada = true;
        try {
            runtime.esperar_bloqueante([] { return 1; });
            fin_tarea.set_value("corrio");
        } catch (const std::future_error&) {
            fin_tarea.set_value("descartado");
        }
    });
    // A task still queued when the pools stop never runs at all: the case here is one that runs.
    while (!tarea_empezada) std::this_thread::yield();
    std::promise<void> detenido;
    auto detenido_f = detenido.get_future();
    std::jthread deteniendo([&] {
        runtime.detener();
        detenido.set_value();
    });
    while (!runtime.detenido()) std::this_thread::yield();
    soltar_bloqueante.set_value();
    ASSERT_EQ(detenido_f.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the stop hangs";
    auto fin = fin_tarea.get_future();
    ASSERT_EQ(fin.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the task never ended";
    EXPECT_EQ(fin.get(), "descartado");
}

}  // namespace
}  // namespace quendra
