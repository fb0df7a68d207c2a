#pragma once
// The pages' file scope: the local paths that a page was handed (a chosen file, the clipboard's files
// and folders) and may read. A file stands for itself; a folder added recursively for everything
// below it. Thread-safe.
//
// Entries and questions are compared by real path (every link resolved): a link inside a handed
// folder admits only what lies inside a handed entry itself, while an item handed through a link
// (a Documents folder that links to another disk) keeps working.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace quendra {

class AmbitoFicheros final {
public:
    // Adds `ruta` (absolute) by its real path; a relative or empty path, or one whose links cannot be
    // resolved, adds nothing. A part that does not exist yet is kept as written.
    void anadir(const std::filesystem::path& ruta, bool recursivo);
    // Whether the real path of `ruta` (absolute) is in the scope.
    bool admite(const std::filesystem::path& ruta) const;
    // The real path of `ruta` (absolute) when it is in the scope; none otherwise.
    std::optional<std::filesystem::path> ruta_admitida(const std::filesystem::path& ruta) const;

    // Opens for reading the regular file at `ruta` (absolute) when its real path is in the scope, and
    // opens that real path with no link followed, so that a link swapped in after the check is
    // refused instead of read. The caller owns the descriptor. Errors: `permission_denied` outside
    // the scope, `too_many_symbolic_link_levels` for a link met while opening, `is_a_directory` or
    // `no_such_device_or_address` for what is no regular file, else the system's error (a missing
    // file: `no_such_file_or_directory`). `antes_de_abrir` runs between the check and the open.
    std::expected<int, std::error_code> abrir_para_leer(const std::filesystem::path& ruta,
                                                        const std::function<void()>& antes_de_abrir = {}) const;

private:
    struct Entrada {
        std::filesystem::path ruta;
        bool recursivo = false;
    };
    mutable std::mutex mutex_;
    std::vector<Entrada> entradas_;
};

}  // namespace quendra
