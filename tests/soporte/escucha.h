#pragma once
// Starts a bound test server's accept loop on a thread of its own and returns once the loop runs:
// a stop() that comes before that is lost, and joining the thread would then wait forever.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <httplib.h>

namespace quendra::pruebas {

inline std::thread escuchar_en_hilo(httplib::Server& servidor) {
    auto terminado = std::make_shared<std::atomic<bool>>(false);
    std::thread hilo([&servidor, terminado] {
        servidor.listen_after_bind();
        *terminado = true;
    });
    while (!servidor.is_running() && !*terminado) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return hilo;
}

}  // namespace quendra::pruebas
