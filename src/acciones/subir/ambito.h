#pragma once
// The pages' file scope: the local paths that a page was handed (a chosen file, the clipboard's files
// and folders) and may read. A file stands for itself; a folder added recursively for everything
// below it. Thread-safe.

#include <filesystem>
#include <mutex>
#include <vector>

namespace quendra {

class AmbitoFicheros final {
public:
    // Adds `ruta` (made absolute and lexically normal); a relative or empty path adds nothing.
    void anadir(const std::filesystem::path& ruta, bool recursivo);
    // Whether `ruta` (absolute, lexically normal) is in the scope.
    bool admite(const std::filesystem::path& ruta) const;

private:
    struct Entrada {
        std::filesystem::path ruta;
        bool recursivo = false;
    };
    mutable std::mutex mutex_;
    std::vector<Entrada> entradas_;
};

}  // namespace quendra
