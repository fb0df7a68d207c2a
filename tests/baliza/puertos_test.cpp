#include <gtest/gtest.h>

#include <system_error>

#include <asio/thread_pool.hpp>

#include "baliza/baliza.h"
#include "cliente.h"

namespace quendra {
namespace {

bool se_puede_tomar(asio::io_context& io, std::uint16_t puerto) {
    asio::ip::tcp::acceptor a(io);
    std::error_code error;
    a.open(asio::ip::tcp::v4(), error);
    if (!error) a.bind(pruebas::punto_baliza(puerto), error);
    if (!error) a.listen(1, error);
    return !error;
}

// Another program on the first port moves the beacon to the next free one of the list.
TEST(BalizaPuertosReales, TakesTheFirstFreePortAfterAHeldOne) {
    asio::io_context io;
    asio::ip::tcp::acceptor ajeno(io);
    std::error_code error;
    ajeno.open(asio::ip::tcp::v4(), error);
    if (!error) ajeno.bind(pruebas::punto_baliza(kPuertosBaliza[0]), error);
    if (!error) ajeno.listen(1, error);
    // When it cannot be had, someone else holds it: taken all the same.

    asio::thread_pool pool(1);
    OpcionesBaliza o;
    o.version = "0.2.52";
    o.equipo = [] { return std::string("e"); };
    const auto puerto = escuchar_baliza(pool.get_executor(), o);
    ASSERT_TRUE(puerto);
    EXPECT_GT(*puerto, kPuertosBaliza.front());
    EXPECT_LE(*puerto, kPuertosBaliza.back());
    for (std::uint16_t p = kPuertosBaliza.front(); p < *puerto; ++p) {
        EXPECT_FALSE(se_puede_tomar(io, p)) << p;  // it skipped only ports that were taken
    }
    const std::string r = pruebas::conversar(*puerto, "GET /quendra-link HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(r.ends_with(R"({"app":"quendra-link","version":"0.2.52","equipo":"e"})")) << r;
    pool.stop();
    pool.join();
}

}  // namespace
}  // namespace quendra
