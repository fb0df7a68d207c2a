// The turns of the reading calls: two under way at once, the rest queued in order without being
// handed to the pool (no thread waits for them), and the next one handed over when one ends, also
// when the pool destroys one unrun.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "acciones/ocr/turno_lectura.h"

namespace quendra {
namespace {

TEST(TurnoLectura, DosALaVezYLasDemasEnColaSinHilo) {
    ASSERT_EQ(kLecturasALaVez, 2u);
    ASSERT_EQ(lecturas_en_curso(), 0u);
    // A pool that keeps what it is handed until the test runs it or drops it.
    std::deque<std::function<void()>> entregadas;
    const auto pool = [&entregadas](std::function<void()> t) { entregadas.push_back(std::move(t)); };
    std::vector<std::string> hechas;
    for (const char* id : {"a", "b", "c", "d", "e"}) {
        en_turno_de_lectura(pool, [&hechas, id] { hechas.emplace_back(id); });
    }
    EXPECT_EQ(entregadas.size(), 2u);
    EXPECT_EQ(lecturas_en_curso(), 2u);
    EXPECT_EQ(lecturas_en_espera(), 3u);

    // One ends: the first in the queue is handed over.
    entregadas[0]();
    entregadas[0] = nullptr;
    EXPECT_EQ(entregadas.size(), 3u);
    EXPECT_EQ(lecturas_en_espera(), 2u);
    // One destroyed unrun (the application closing) frees its turn all the same.
    entregadas[1] = nullptr;
    EXPECT_EQ(entregadas.size(), 4u);
    EXPECT_EQ(lecturas_en_curso(), 2u);
    EXPECT_EQ(lecturas_en_espera(), 1u);
    // Held by the pool after it ran, a work no longer counts.
    entregadas[2]();
    EXPECT_EQ(entregadas.size(), 5u);
    entregadas[3]();
    entregadas[4]();
    EXPECT_EQ(hechas, (std::vector<std::string>{"a", "c", "d", "e"}));
    EXPECT_EQ(lecturas_en_curso(), 0u);
    EXPECT_EQ(lecturas_en_espera(), 0u);

    // Without a pool the admitted work runs in place.
    bool en_el_sitio = false;
    en_turno_de_lectura({}, [&en_el_sitio] { en_el_sitio = true; });
    EXPECT_TRUE(en_el_sitio);
    EXPECT_EQ(lecturas_en_curso(), 0u);
}

}  // namespace
}  // namespace quendra
