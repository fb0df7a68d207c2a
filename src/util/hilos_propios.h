#pragma once
// Threads of their own for work that must not wait for a free thread of a shared pool (closing's
// steps), each started when asked for and all of them waited for together.

#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quendra {

class HilosPropios final {
public:
    HilosPropios() = default;
    HilosPropios(const HilosPropios&) = delete;
    HilosPropios& operator=(const HilosPropios&) = delete;
    ~HilosPropios() { esperar(); }

    // Starts `tarea` on a new thread; false when the system has no thread to give (nothing runs).
    bool lanzar(const std::function<void()>& tarea) {
        std::lock_guard lock(mutex_);
        try {
            hilos_.emplace_back(tarea);
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // Waits for every thread started so far, those started meanwhile included. Not from one of them.
    void esperar() {
        while (true) {
            std::vector<std::jthread> hilos;
            {
                std::lock_guard lock(mutex_);
                hilos = std::exchange(hilos_, {});
            }
            if (hilos.empty()) return;
            hilos.clear();
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::jthread> hilos_;
};

}  // namespace quendra
