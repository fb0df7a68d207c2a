#pragma once
// A raw client of the beacon: sends bytes as they are and reads until the beacon closes.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace quendra::pruebas {

inline asio::ip::tcp::endpoint punto_baliza(std::uint16_t puerto) {
    return {asio::ip::address_v4::loopback(), puerto};
}

// Everything the beacon wrote before closing the connection.
inline std::string hasta_el_cierre(asio::ip::tcp::socket& s) {
    std::string recibido;
    std::error_code error;
    asio::read(s, asio::dynamic_buffer(recibido), error);  // ends at end of file (or reset)
    return recibido;
}

inline std::string conversar(std::uint16_t puerto, std::string_view peticion) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect(punto_baliza(puerto));
    if (!peticion.empty()) asio::write(s, asio::buffer(peticion));
    return hasta_el_cierre(s);
}

}  // namespace quendra::pruebas
