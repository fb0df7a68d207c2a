#pragma once
// The loopback beacon: a tiny HTTP/1.1 responder on 127.0.0.1 through which the server's page, in an
// ordinary browser, learns that the application runs here, asks whether a document is open in it
// and offers its server address for the first configuration. One request per connection, one read
// of at most 2048 bytes, only the first line chooses the answer.
//
// Any page the user visits can reach it, so data (identity with the machine name, the document
// question, the origin offer) goes only to browser requests whose Origin is admitted, with that
// Origin echoed; a foreign Origin, a Host other than 127.0.0.1 or localhost (with our port or
// none: anything else is a rebound name), a header block longer than the read, or a browser's
// fetch metadata without an Origin (an image of any site) gets the not-found answer. Requests
// with neither an Origin nor fetch metadata come from local programs.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>

namespace quendra {

inline constexpr std::array<std::uint16_t, 5> kPuertosBaliza{47653, 47654, 47655, 47656, 47657};

struct OpcionesBaliza {
    std::string version;
    // Tried in order; the first that binds wins (0 lets the system pick one).
    std::vector<std::uint16_t> puertos{kPuertosBaliza.begin(), kPuertosBaliza.end()};
    // How long a connection may stay silent before it is dropped unanswered.
    std::chrono::steady_clock::duration limite_lectura = std::chrono::seconds(3);
    // The machine name, read anew for each identity answer; empty: nombre_equipo.
    std::function<std::string()> equipo;
    // Whether the document with the (cleaned, non-empty) key is open and in use; empty: never.
    std::function<bool(std::string_view clave)> documento_abierto;
    // Hands the offered address on; answers whether it was kept. Empty: never kept.
    std::function<bool(std::string_view valor)> registrar_origen;
    // Whether a browser page of this Origin may have the beacon's data; empty: none may.
    std::function<bool(std::string_view origen)> origen_admitido;
    // Runs the document question's answer away from the beacon's threads: it looks at other
    // processes' files and windows. It may drop the job (the connection then closes unanswered).
    // Empty: answered in place.
    std::function<void(std::function<void()> trabajo)> aparte;
};

// The bytes answered to `leido` (what the one read of a connection gave, not empty) on a beacon
// bound to `puerto`. Pure but for the options' functions.
std::string respuesta_baliza(std::string_view leido, std::uint16_t puerto, const OpcionesBaliza& opciones);

// Binds the first free port of `opciones.puertos` on 127.0.0.1 and serves connections on
// `ejecutor` for as long as its execution context runs; stopping that context ends the beacon and
// every open connection. Answers the bound port, or none when no port could be bound (then there is
// simply no beacon).
std::optional<std::uint16_t> escuchar_baliza(const asio::any_io_executor& ejecutor, OpcionesBaliza opciones);

}  // namespace quendra
