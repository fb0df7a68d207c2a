// The process's bound on what waiting calls hold: what fits is taken, what does not is refused at
// once (nothing taken), one call alone is never refused, and what was taken goes back with its
// reservation.

#include <gtest/gtest.h>

#include "util/ocupado.h"
#include "util/presupuesto_espera.h"

namespace quendra {
namespace {

TEST(PresupuestoEspera, CabeLoQueCabeYUnaLlamadaSolaSiempre) {
    PresupuestoEspera p(100);
    auto a = p.reservar(60);
    ASSERT_TRUE(a);
    auto b = p.reservar(40);
    ASSERT_TRUE(b);
    EXPECT_FALSE(p.reservar(1));
    EXPECT_EQ(p.en_uso(), 100u);
    {
        const auto c = std::move(*a);  // moved, still held once
        EXPECT_EQ(p.en_uso(), 100u);
    }
    EXPECT_EQ(p.en_uso(), 40u);
    EXPECT_FALSE(p.reservar(61));
    b->devolver();
    EXPECT_EQ(p.en_uso(), 0u);
    // Alone, a call larger than the whole bound is taken; beside it nothing else is.
    auto grande = p.reservar(1000);
    ASSERT_TRUE(grande);
    EXPECT_FALSE(p.reservar(1));
    grande.reset();
    EXPECT_EQ(p.en_uso(), 0u);
}

TEST(PresupuestoEspera, SinSitioLaLlamadaOyeOcupado) {
    auto lleno = presupuesto_espera().reservar(presupuesto_espera().total());
    ASSERT_TRUE(lleno) << "the bound is in use elsewhere";
    EXPECT_EQ(cargar_espera(0), std::unexpected(std::string(kOcupadoEnEspera)));
    lleno.reset();
    // Arguments past the whole bound are refused even alone.
    EXPECT_EQ(cargar_espera(presupuesto_espera().total()), std::unexpected(std::string(kOcupadoEnEspera)));
    const auto cargo = cargar_espera(100);
    ASSERT_TRUE(cargo);
    EXPECT_EQ((*cargo)->bytes(), 100 + kCosteLlamadaEnEspera);
    EXPECT_EQ(presupuesto_espera().en_uso(), 100 + kCosteLlamadaEnEspera);
}

}  // namespace
}  // namespace quendra
