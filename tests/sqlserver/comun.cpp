/*
 * Builds connection descriptions that point a lookup at a given server with the shared test user
 * and password, quotes text as a JSON string, and reads a listing's JSON answer back into pairs.
 * `ColaLlena` opens a loopback listener on a port the kernel picks and fills its accept queue, so
 * tests get a port where connecting hangs instead of being refused.
 */
#include "sqlserver/comun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "registros/json.h"
#include "registros/lector.h"

namespace quendra::pruebas {

std::string cadena_para(const std::string& servidor) {
    return "Server=" + servidor + ";Database=ventas;User Id=" + std::string(kUsuario) +
           ";Password=" + std::string(kClave);
}

Conexion conexion_para(const std::string& servidor, std::string tabla, std::string clave, std::string condicion,
                       bool quitar) {
    return Conexion{cadena_para(servidor), std::move(tabla), std::move(clave), std::move(condicion), quitar};
}

std::string en_puerto(std::uint16_t puerto) { return "127.0.0.1," + std::to_string(puerto); }

std::string json_texto(const std::string& s) {
    std::string r = "\"";
    for (char c : s) {
        // Only the quote and the backslash get a backslash before them; every other byte,
        // including multibyte UTF-8 such as "Ñ", is copied as it is.
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

ColaLlena::ColaLlena() : escucha(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    EXPECT_EQ(::bind(escucha, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A backlog of 0 keeps the accept queue as short as the kernel allows; the listener never
    // calls accept, so the queue is never drained.
    EXPECT_EQ(::listen(escucha, 0), 0);
    ::getsockname(escucha, reinterpret_cast<sockaddr*>(&a), &l);
    puerto = ntohs(a.sin_port);
    // Three non-blocking connects that are never accepted fill the queue, so any further
    // connection to `puerto` is never completed. They are kept in `relleno` so they stay open
    // until the destructor runs.
    for (int i = 0; i < 3; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        relleno.push_back(s);
    }
}

ColaLlena::~ColaLlena() {
    for (int s : relleno) ::close(s);
    ::close(escucha);
}

std::vector<FilaLista> pares(const JsonEscrito& respuesta) {
    std::vector<FilaLista> r;
    auto v = analizar_json(respuesta.texto, ModoJson::almacenado);
    EXPECT_TRUE(v.has_value()) << respuesta.texto.substr(0, 200);
    if (v) {
        EXPECT_TRUE(leer_json(*v, r).has_value()) << respuesta.texto.substr(0, 200);
    }
    return r;
}

}  // namespace quendra::pruebas
