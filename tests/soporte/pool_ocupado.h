#pragma once
// Every thread of a task pool held by slow work until the test lets it go (at the latest when this
// goes away), so that what the test does next cannot count on a free pool thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "soporte/espera.h"

namespace quendra::pruebas {

class PoolOcupado final {
public:
    // `lanzar` starts a task on the pool; `hilos` is the pool's width. Returns once every thread is held.
    template <class Lanzar>
    PoolOcupado(Lanzar&& lanzar, std::size_t hilos) {
        auto ocupados = std::make_shared<std::atomic<std::size_t>>(0);
        for (std::size_t i = 0; i < hilos; ++i) {
            lanzar([ocupados, f = soltar_f_] {
                ++*ocupados;
                f.wait();
            });
        }
        EXPECT_TRUE(esperar_condicion([&] { return ocupados->load() == hilos; })) << "the pool never filled";
    }
    PoolOcupado(const PoolOcupado&) = delete;
    PoolOcupado& operator=(const PoolOcupado&) = delete;
    ~PoolOcupado() { soltar(); }

    void soltar() {
        if (!soltado_) soltar_.set_value();
        soltado_ = true;
    }

private:
    std::promise<void> soltar_;
    std::shared_future<void> soltar_f_ = soltar_.get_future().share();
    bool soltado_ = false;
};

}  // namespace quendra::pruebas
