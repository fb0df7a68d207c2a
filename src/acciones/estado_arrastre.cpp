#include "acciones/estado_arrastre.h"

namespace quendra {

std::atomic<std::uint64_t>& contador_arrastre() {
    static std::atomic<std::uint64_t> contador{0};
    return contador;
}

}  // namespace quendra
