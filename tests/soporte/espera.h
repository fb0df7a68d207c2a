#pragma once
// Waiting in a test for something another thread or process does: polls a condition until it holds.
// The bound only keeps a broken test from hanging; nothing is measured.

#include <chrono>
#include <functional>
#include <thread>

namespace quendra::pruebas {

inline bool esperar_condicion(const std::function<bool()>& condicion,
                              std::chrono::milliseconds guarda = std::chrono::seconds(60)) {
    const auto limite = std::chrono::steady_clock::now() + guarda;
    while (std::chrono::steady_clock::now() < limite) {
        if (condicion()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condicion();
}

}  // namespace quendra::pruebas
