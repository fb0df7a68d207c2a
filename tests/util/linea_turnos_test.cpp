// A bounded line of turns: a call that would wait is refused once the line holds its count of calls
// or its bytes, and what a waiting call keeps counts only until its turn comes.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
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

}  // namespace
}  // namespace quendra
