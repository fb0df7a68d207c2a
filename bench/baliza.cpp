// Requests per second and p99 latency of the loopback beacon, against Python's http.server serving a
// small file, in one run. The load comes from a second process (forked before any thread exists):
// 10,000 requests over 50 parallel connections, one request per connection, as browsers use the
// beacon. Goal: at least 5,000 requests/s and p99 under 5 ms.
//
//   banco_baliza [peticiones=10000] [paralelas=50]
//
// Exit status 1 when the beacon misses the goal or a request fails.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "app/arranque/runtime.h"
#include "baliza/baliza.h"

extern char** environ;

namespace {

using asio::ip::tcp;
using Reloj = std::chrono::steady_clock;

struct Medida {
    double por_segundo = 0;
    double p99_ms = 0;
    int fallos = 0;
};

// The load runs on one thread with `paralelas` connections in flight, as load tools do: a thread per
// connection would measure the scheduler of an 8-core machine juggling 50 threads, not the server.
struct Carga {
    Carga(asio::io_context& io, unsigned short puerto, std::string peticion, int total)
        : io(io), punto(asio::ip::address_v4::loopback(), puerto), peticion(std::move(peticion)), total(total) {}
    asio::io_context& io;
    tcp::endpoint punto;
    std::string peticion;
    int total;
    int lanzadas = 0;
    int fallos = 0;
    std::vector<double> latencias;
};

struct Vuelo {
    explicit Vuelo(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::string respuesta;
    Reloj::time_point inicio;
};

void lanzar(const std::shared_ptr<Carga>& carga) {
    if (carga->lanzadas >= carga->total) return;
    ++carga->lanzadas;
    auto v = std::make_shared<Vuelo>(carga->io);
    v->inicio = Reloj::now();
    auto fin = [carga, v](bool ok) {
        if (!ok) ++carga->fallos;
        carga->latencias.push_back(std::chrono::duration<double, std::milli>(Reloj::now() - v->inicio).count());
        lanzar(carga);
    };
    v->socket.async_connect(carga->punto, [carga, v, fin](const std::error_code& e) {
        if (e) return fin(false);
        asio::async_write(v->socket, asio::buffer(carga->peticion), [carga, v, fin](const std::error_code& e, std::size_t) {
            if (e) return fin(false);
            asio::async_read(v->socket, asio::dynamic_buffer(v->respuesta), [v, fin](const std::error_code&, std::size_t) {
                fin(v->respuesta.starts_with("HTTP/1.") && v->respuesta.find(" 200 ") != std::string::npos);
            });
        });
    });
}

Medida cargar(unsigned short puerto, const std::string& peticion, int total, int paralelas) {
    asio::io_context io;
    auto carga = std::make_shared<Carga>(io, puerto, peticion, total);
    carga->latencias.reserve(total);
    const auto inicio = Reloj::now();
    for (int i = 0; i < paralelas; ++i) lanzar(carga);
    io.run();
    const double segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
    auto& todas = carga->latencias;
    std::sort(todas.begin(), todas.end());
    Medida m;
    m.por_segundo = total / segundos;
    m.p99_ms = todas.empty() ? 0 : todas[std::min(todas.size() - 1, todas.size() * 99 / 100)];
    m.fallos = carga->fallos;
    return m;
}

// The load process: reads the two ports from `entrada`, loads each and writes the figures.
[[noreturn]] void proceso_de_carga(int entrada, int salida, int total, int paralelas) {
    unsigned short puertos[2];
    if (read(entrada, puertos, sizeof puertos) != sizeof puertos) _exit(2);
    const Medida m[2] = {cargar(puertos[0], "GET /quendra-link HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                std::to_string(puertos[0]) + "\r\n\r\n",
                                total, paralelas),
                         cargar(puertos[1], "GET /f HTTP/1.0\r\n\r\n", total, paralelas)};
    if (write(salida, m, sizeof m) != sizeof m) _exit(2);
    _exit(0);
}

unsigned short puerto_libre() {
    asio::io_context io;
    tcp::acceptor a(io, {asio::ip::address_v4::loopback(), 0});
    return a.local_endpoint().port();
}

bool escucha(unsigned short puerto) {
    asio::io_context io;
    tcp::socket s(io);
    std::error_code error;
    s.connect({asio::ip::address_v4::loopback(), puerto}, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int paralelas = argc > 2 ? std::atoi(argv[2]) : 50;
    int hacia_carga[2], desde_carga[2];
    if (pipe(hacia_carga) != 0 || pipe(desde_carga) != 0) return 2;
    const pid_t carga = fork();
    if (carga < 0) return 2;
    if (carga == 0) proceso_de_carga(hacia_carga[0], desde_carga[1], total, paralelas);

    // The peer: Python's threading http.server on a small file in a folder of its own.
    const auto carpeta = std::filesystem::temp_directory_path() / ("quendra-banco-baliza-" + std::to_string(getpid()));
    std::filesystem::create_directories(carpeta);
    std::ofstream(carpeta / "f") << R"({"app":"quendra-link","version":"0.2.52","equipo":"banco"})";
    const unsigned short puerto_python = puerto_libre();
    const std::string puerto_texto = std::to_string(puerto_python), dir = carpeta.string();
    const char* args[] = {"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir.c_str(),
                          puerto_texto.c_str(), nullptr};
    pid_t python = 0;
    posix_spawn_file_actions_t salidas;  // its one log line per request would drown the figures
    posix_spawn_file_actions_init(&salidas);
    posix_spawn_file_actions_addopen(&salidas, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&salidas, 2, "/dev/null", O_WRONLY, 0);
    const int lanzado = posix_spawnp(&python, "python3", &salidas, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&salidas);
    if (lanzado != 0) return 2;

    quendra::Runtime runtime;
    quendra::OpcionesBaliza o;
    o.version = "0.2.52";
    o.puertos = {0};
    o.equipo = [] { return std::string("banco"); };
    const auto puerto = quendra::escuchar_baliza(runtime.ejecutor_sockets(), o);
    // Waiting for a child program to listen is the one poll here; nothing is measured meanwhile.
    for (int i = 0; i < 200 && !escucha(puerto_python); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!puerto) return 2;

    const unsigned short puertos[2] = {*puerto, puerto_python};
    Medida m[2];
    const bool ok = write(hacia_carga[1], puertos, sizeof puertos) == sizeof puertos &&
                    read(desde_carga[0], m, sizeof m) == sizeof m;
    int estado = 0;
    waitpid(carga, &estado, 0);
    kill(python, SIGTERM);
    waitpid(python, &estado, 0);
    runtime.detener();
    std::filesystem::remove_all(carpeta);
    if (!ok) return 2;

    std::printf("%d peticiones, %d conexiones a la vez\n", total, paralelas);
    std::printf("baliza:          %8.0f peticiones/s  p99 %6.2f ms  fallos %d\n", m[0].por_segundo, m[0].p99_ms,
                m[0].fallos);
    std::printf("python http.server: %5.0f peticiones/s  p99 %6.2f ms  fallos %d\n", m[1].por_segundo, m[1].p99_ms,
                m[1].fallos);
    std::printf("relacion baliza/python: %.1fx\n", m[0].por_segundo / std::max(1.0, m[1].por_segundo));
    const bool meta = m[0].fallos == 0 && m[0].por_segundo >= 5000 && m[0].p99_ms < 5;
    std::printf("meta (>= 5000/s, p99 < 5 ms): %s\n", meta ? "cumplida" : "no cumplida");
    return meta ? 0 : 1;
}
