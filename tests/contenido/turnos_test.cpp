// The process-wide line of extractions: two run at once, the rest wait holding no pool thread and
// start in turn, and a line whose tasks are dropped unrun (a stopping runtime) still empties.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "acciones/contenido/turnos.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/espera.h"

namespace quendra {
namespace {

TEST(TurnosExtraccion, DosALaVezYLosDemasEsperanSinHilo) {
    // Four task threads: without the line, four could run at once.
    pruebas::AplicacionPrueba app({}, OpcionesRuntime{4, 2});
    const auto lanzar = [&app](std::function<void()> t) { app.lanzar_tarea(std::move(t)); };
    std::vector<Turno> retenidos;
    for (int i = 0; i < 2; ++i) con_turno_extraccion(lanzar, [&](Turno t) { retenidos.push_back(std::move(t)); });
    ASSERT_EQ(retenidos.size(), 2u);  // free turns are given at once, on the calling thread

    std::mutex m;
    std::vector<Turno> en_curso;  // the running ones hold their turn until the test lets them go
    std::size_t maximo = 0;
    std::atomic<int> empezados{0};
    for (int i = 0; i < 10; ++i) {
        con_turno_extraccion(lanzar, [&](Turno t) {
            std::lock_guard l(m);
            en_curso.push_back(std::move(t));
            maximo = std::max(maximo, en_curso.size());
            ++empezados;
        });
    }
    EXPECT_EQ(empezados.load(), 0);
    // Ten calls in line take none of the four threads: other work still runs.
    std::promise<void> otra;
    app.lanzar_tarea([&] { otra.set_value(); });
    EXPECT_EQ(otra.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    retenidos.clear();
    for (int esperados = 2; esperados <= 10; esperados += 2) {
        ASSERT_TRUE(pruebas::esperar_condicion([&] { return empezados.load() == esperados; })) << esperados;
        std::lock_guard l(m);
        EXPECT_EQ(en_curso.size(), 2u);
        en_curso.clear();  // both end: the next two start
    }
    EXPECT_EQ(maximo, EXTRACCIONES_A_LA_VEZ);
}

TEST(TurnosExtraccion, UnaColaLargaQueNoLlegaACorrerSeVacia) {
    std::vector<Turno> retenidos;
    const auto aqui = [](std::function<void()> t) { t(); };
    for (int i = 0; i < 2; ++i) con_turno_extraccion(aqui, [&](Turno t) { retenidos.push_back(std::move(t)); });
    // A hundred thousand in line whose tasks are dropped unrun: each turn passes on to the next
    // without a frame per call in line, and none of their work runs.
    const auto descartar = [](std::function<void()>) {};
    std::atomic<int> corridos{0};
    for (int i = 0; i < 100000; ++i) con_turno_extraccion(descartar, [&](Turno) { ++corridos; });
    retenidos.clear();
    EXPECT_EQ(corridos.load(), 0);
    // Every turn is free again: the next two are given at once.
    int ahora = 0;
    for (int i = 0; i < 2; ++i) con_turno_extraccion(descartar, [&](Turno t) { ++ahora; retenidos.push_back(std::move(t)); });
    EXPECT_EQ(ahora, 2);
    retenidos.clear();
}

}  // namespace
}  // namespace quendra
