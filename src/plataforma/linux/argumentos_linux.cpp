#include "plataforma/argumentos.h"

#include <cstring>
#include <memory>
#include <vector>

namespace quendra {

void ocultar_argumentos(int argc, char** argv) {
    // Never freed: `argv` points at them until the process ends.
    static auto& copias = *new std::vector<std::unique_ptr<char[]>>();
    for (int i = 1; i < argc; ++i) {
        char* original = argv[i];
        if (original == nullptr) continue;
        const std::size_t n = std::strlen(original);
        auto copia = std::make_unique<char[]>(n + 1);
        std::memcpy(copia.get(), original, n + 1);
        argv[i] = copia.get();
        copias.push_back(std::move(copia));
        // The originals are the memory the kernel shows as the command line; the terminators stay.
        ::explicit_bzero(original, n);
    }
}

}  // namespace quendra
