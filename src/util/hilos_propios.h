#pragma once
// Threads of their own for work that must not wait for a free thread of a shared pool (closing's
// steps), each started when asked for and all of them waited for together.

#include <atomic>
#include <functional>
#include <memory>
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
    // Threads that have ended are joined here, so that a long run asking again and again (a page's
    // install) does not keep every one of them until the end.
    bool lanzar(const std::function<void()>& tarea) {
        auto hecho = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex_);
        std::erase_if(hilos_, [](const Hilo& h) { return h.hecho->load(); });
        try {
            hilos_.push_back({std::jthread([tarea, hecho] {
                                  tarea();
                                  hecho->store(true);
                              }),
                              hecho});
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // Waits for every thread started so far, those started meanwhile included. Not from one of them.
    void esperar() {
        while (true) {
            std::vector<Hilo> hilos;
            {
                std::lock_guard lock(mutex_);
                hilos = std::exchange(hilos_, {});
            }
            if (hilos.empty()) return;
            hilos.clear();
        }
    }

private:
    struct Hilo {
        std::jthread hilo;
        std::shared_ptr<std::atomic<bool>> hecho;  // its work has ended
    };
    std::mutex mutex_;
    std::vector<Hilo> hilos_;
};

}  // namespace quendra
