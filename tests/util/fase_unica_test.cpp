// One phase asked for from several threads: a run that dies leaves nobody waiting for it, and the
// next request runs the phase.

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "util/fase_unica.h"

namespace quendra {
namespace {

// A run that throws: whoever joined it is let go (never left waiting), and the phase is not done.
TEST(FaseCompartida, UnaEjecucionQueMuereNoDejaANadieEsperando) {
    FaseCompartida<int> fase;
    std::promise<void> dentro;
    std::promise<void> soltar;
    auto soltar_f = soltar.get_future().share();
    std::thread muere([&] {
        EXPECT_THROW((void)fase.pedir(
                         "a",
                         [&]() -> int {
                             dentro.set_value();
                             soltar_f.wait();
                             throw std::runtime_error("muere");
                         },
                         [](const int&) { ADD_FAILURE() << "a run that threw has no outcome"; }),
                     std::runtime_error);
    });
    dentro.get_future().wait();
    auto unida = std::make_shared<std::promise<int>>();
    auto oida = unida->get_future();
    EXPECT_FALSE(fase.pedir("a", [] { return 0; }, [unida](const int& r) { unida->set_value(r); }));
    EXPECT_EQ(fase.pedir("b", [] { return 0; }, [](const int&) { ADD_FAILURE(); }), "a");
    unida.reset();
    soltar.set_value();
    muere.join();
    ASSERT_EQ(oida.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the join waits for ever";
    EXPECT_THROW(oida.get(), std::future_error) << "a join has no outcome to hear";
    int oido = 0;
    EXPECT_FALSE(fase.pedir("b", [] { return 7; }, [&oido](const int& r) { oido = r; }));
    EXPECT_EQ(oido, 7) << "the next request runs it";
}

// Closing whose run dies is still over: the exception reaches the caller that ran it, one that
// joined it returns, and no later request runs closing a second time.
TEST(FaseUnica, UnCierreQueMuereNoSeRepite) {
    FaseUnica fase;
    std::promise<void> dentro;
    std::promise<void> soltar;
    auto soltar_f = soltar.get_future().share();
    int corridas = 0;
    std::thread muere([&] {
        EXPECT_THROW((void)fase.entrar([&] {
            ++corridas;
            dentro.set_value();
            soltar_f.wait();
            throw std::runtime_error("muere");
        }),
                     std::runtime_error);
    });
    dentro.get_future().wait();
    auto unida = std::async(std::launch::async, [&] { return fase.entrar([&] { ++corridas; }); });
    soltar.set_value();
    muere.join();
    ASSERT_EQ(unida.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the join waits for ever";
    EXPECT_FALSE(unida.get());
    EXPECT_FALSE(fase.entrar([&] { ++corridas; })) << "closing ran again";
    EXPECT_EQ(corridas, 1);
}

}  // namespace
}  // namespace quendra
