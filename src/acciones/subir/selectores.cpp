/*
 * Caps how many pickers are open across the process with one shared atomic count. A place is
 * reserved before a picker opens and refused at kMaxSelectoresAbiertos. Each picker's wrapped
 * answer shares one Plaza, which gives the place back once, on answer or when the last copy is
 * destroyed.
 */
#include "acciones/subir/selectores.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace quendra {

namespace {

std::atomic<std::size_t>& abiertos() {
    static std::atomic<std::size_t> n{0};
    return n;
}

// One picker's place: given back once, when the picker answers or when its last copy of the answer
// is destroyed.
class Plaza final {
public:
    Plaza() = default;
    Plaza(const Plaza&) = delete;
    Plaza& operator=(const Plaza&) = delete;
    ~Plaza() { devolver(); }
    void devolver() {
        // exchange lets only the first caller decrement, whether that is the answer or the
        // destructor.
        if (!devuelta_.exchange(true)) abiertos().fetch_sub(1);
    }

private:
    std::atomic<bool> devuelta_{false};
};

bool tomar_plaza() {
    std::size_t n = abiertos().load();
    // A failed compare_exchange_weak reloads n, so the limit is checked again against the current
    // count.
    do {
        if (n >= kMaxSelectoresAbiertos) return false;
    } while (!abiertos().compare_exchange_weak(n, n + 1));
    return true;
}

}  // namespace

bool abrir_selector_acotado(const std::function<void(AlElegir)>& abrir, AlElegir fin) {
    if (!tomar_plaza()) return false;
    // Copies of the callback share this one Plaza, so the place lasts until the last copy goes.
    auto plaza = std::make_shared<Plaza>();
    abrir([plaza, fin = std::move(fin)](std::optional<std::filesystem::path> elegido) {
        plaza->devolver();
        fin(std::move(elegido));
    });
    return true;
}

std::size_t selectores_abiertos() { return abiertos().load(); }

}  // namespace quendra
