// Threads of their own: each task runs once on a thread of its own, whatever ended before it, and
// the wait covers every thread started until it returns, those started meanwhile included.

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "util/hilos_propios.h"

namespace quendra {
namespace {

TEST(HilosPropios, CadaTareaCorreUnaVezYLaEsperaLasCubreTodas) {
    HilosPropios hilos;
    std::atomic<int> hechas{0};
    // One after another, each ended before the next starts: those that ended are let go on the way.
    for (int i = 0; i < 50; ++i) {
        std::promise<void> fin;
        auto f = fin.get_future();
        ASSERT_TRUE(hilos.lanzar([&hechas, &fin] {
            ++hechas;
            fin.set_value();
        }));
        f.wait();
    }
    // A thread that starts another while the wait is under way: the wait covers it too.
    std::promise<void> soltar;
    auto soltar_f = soltar.get_future().share();
    ASSERT_TRUE(hilos.lanzar([&hilos, &hechas, soltar_f] {
        soltar_f.wait();
        ASSERT_TRUE(hilos.lanzar([&hechas] { ++hechas; }));
        ++hechas;
    }));
    std::thread esperando([&hilos] { hilos.esperar(); });
    soltar.set_value();
    esperando.join();
    EXPECT_EQ(hechas.load(), 52);
}

}  // namespace
}  // namespace quendra
