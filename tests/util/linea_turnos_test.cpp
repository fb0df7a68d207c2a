// A bounded line of turns: a call that would wait is refused once the line holds its count of calls
// or its bytes, and what a waiting call keeps counts only until its turn comes.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <deque>
#include <functional>
#include <limits>
#include <new>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/linea_turnos.h"

namespace quendra {
namespace {

TEST(LineaTurnos, LaEsperaSeAcotaPorLlamadasYPorBytesYLosBytesSeDevuelvenAlPasarElTurno) {
    LineaTurnos linea(1, 2, 10);  // one at once; two waiting, holding 10 bytes at most
    std::deque<std::function<void()>> pool;
    const auto lanzar = [&pool](std::function<void()> t) { pool.push_back(std::move(t)); };
    std::vector<std::string> hechas;
    const auto trabajo = [&hechas](std::string id) { return [&hechas, id] { hechas.push_back(id); }; };

    EXPECT_TRUE(linea.entrar(lanzar, trabajo("a"), 100)) << "a call that runs at once is not charged";
    EXPECT_TRUE(linea.entrar(lanzar, trabajo("b"), 5));
    EXPECT_FALSE(linea.entrar(lanzar, trabajo("c"), 6)) << "11 bytes would wait";
    EXPECT_TRUE(linea.entrar(lanzar, trabajo("d"), 5));
    EXPECT_FALSE(linea.entrar(lanzar, trabajo("e"), 0)) << "a third call would wait";
    EXPECT_EQ(linea.en_curso(), 1u);
    EXPECT_EQ(linea.en_espera(), 2u);
    ASSERT_EQ(pool.size(), 1u);

    // a ends: b gets the turn and its bytes leave the line, but d's 5 and c's 6 are still too many.
    pool.front()();
    pool.pop_front();
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_FALSE(linea.entrar(lanzar, trabajo("c"), 6));
    // b is dropped unrun (a stopping pool): d gets the turn, and c may now wait.
    pool.pop_front();
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_TRUE(linea.entrar(lanzar, trabajo("c"), 6));
    pool.front()();
    pool.pop_front();
    ASSERT_EQ(pool.size(), 1u);
    pool.front()();
    pool.pop_front();
    EXPECT_EQ(hechas, (std::vector<std::string>{"a", "d", "c"}));
    EXPECT_EQ(linea.en_curso(), 0u);
    EXPECT_EQ(linea.en_espera(), 0u);
}

TEST(LineaTurnos, UnaLineaLargaSePasaSinAnidarseAlSoltarseOCorrerEnSitio) {
    // A stopping pool drops each call it is handed, unrun, and each drop hands the turn on at once;
    // a call run in place does the same when it ends. A line this long used to go down as deep a
    // chain of nested calls, past the stack.
    constexpr auto kSinLimite = std::numeric_limits<std::size_t>::max();
    constexpr int kEnEspera = 200000;
    struct Caso {
        const char* nombre;
        bool en_sitio;
    };
    for (const Caso& c : {Caso{"dropped unrun", false}, Caso{"run in place", true}}) {
        SCOPED_TRACE(c.nombre);
        LineaTurnos linea(1, kSinLimite, kSinLimite);
        std::function<void()> primera;
        ASSERT_TRUE(linea.entrar([&primera](std::function<void()> t) { primera = std::move(t); }, [] {}));
        int soltadas = 0;
        int hechas = 0;
        const auto soltar = [&soltadas](std::function<void()>) { ++soltadas; };
        for (int i = 0; i < kEnEspera; ++i) {
            ASSERT_TRUE(c.en_sitio ? linea.entrar({}, [&hechas] { ++hechas; }) : linea.entrar(soltar, [] {}));
        }
        primera = nullptr;  // the first call dropped unrun: its turn goes down the line
        EXPECT_EQ(c.en_sitio ? hechas : soltadas, kEnEspera);
        EXPECT_EQ(linea.en_curso(), 0u);
        EXPECT_EQ(linea.en_espera(), 0u);
    }
}

TEST(LineaTurnos, UnaLlamadaQueNoPuedeEmpezarDevuelveSuTurnoALaSiguiente) {
    // Handing a turn on happens where a turn ends, which must not throw: a call whose start throws
    // (a pool out of memory) gives its turn back to the next one, and the line goes on.
    LineaTurnos linea(1, 4, 100);
    std::function<void()> primera;
    ASSERT_TRUE(linea.entrar([&primera](std::function<void()> t) { primera = std::move(t); }, [] {}));
    bool hecha = false;
    ASSERT_TRUE(linea.entrar([](std::function<void()>) { throw std::bad_alloc(); }, [] {}));
    ASSERT_TRUE(linea.entrar({}, [&hecha] { hecha = true; }));
    primera();
    primera = nullptr;
    EXPECT_TRUE(hecha);
    EXPECT_EQ(linea.en_curso(), 0u);
    EXPECT_EQ(linea.en_espera(), 0u);
}

TEST(LineaTurnos, LlamadasALaVezDesdeMuchosHilosNoPasanDeLaLinea) {
    // The turns all taken; one call more than the line holds, all at once: exactly one is refused,
    // and each one admitted runs once when the turns come back.
    for (int ronda = 0; ronda < 20; ++ronda) {
        LineaTurnos linea(4, 16, std::numeric_limits<std::size_t>::max());
        std::mutex m;
        std::vector<std::function<void()>> pool;
        const auto lanzar = [&](std::function<void()> t) {
            std::lock_guard l(m);
            pool.push_back(std::move(t));
        };
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(linea.entrar(lanzar, [] {}));
        std::barrier salida(17);
        std::atomic<int> admitidas{0};
        std::atomic<int> hechas{0};
        std::vector<std::thread> hilos;
        for (int h = 0; h < 17; ++h) {
            hilos.emplace_back([&] {
                salida.arrive_and_wait();
                if (linea.entrar(lanzar, [&hechas] { ++hechas; })) ++admitidas;
            });
        }
        for (auto& h : hilos) h.join();
        EXPECT_EQ(admitidas.load(), 16);
        EXPECT_EQ(linea.en_espera(), 16u);
        for (;;) {
            std::function<void()> t;
            {
                std::lock_guard l(m);
                if (pool.empty()) break;
                t = std::move(pool.back());
                pool.pop_back();
            }
            t();
        }
        EXPECT_EQ(hechas.load(), 16);
        EXPECT_EQ(linea.en_curso(), 0u);
        EXPECT_EQ(linea.en_espera(), 0u);
    }
}

}  // namespace
}  // namespace quendra
