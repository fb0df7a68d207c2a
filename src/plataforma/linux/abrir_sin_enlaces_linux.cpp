#include "plataforma/abrir_sin_enlaces.h"

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "util/descriptor.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

constexpr int kBanderas = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::error_code error_sistema(int e = errno) { return {e, std::generic_category()}; }

// The names below the root; none for a relative path or one with "." or "..": a checked path is
// absolute and normal, so anything else was not checked.
std::optional<std::vector<fs::path>> componentes(const fs::path& ruta) {
    if (!ruta.is_absolute()) return std::nullopt;
    std::vector<fs::path> partes;
    for (const auto& p : ruta.relative_path()) {
        if (p.empty()) continue;  // a trailing separator
        if (p == "." || p == "..") return std::nullopt;
        partes.push_back(p);
    }
    return partes;
}

}  // namespace

std::expected<int, std::error_code> abrir_lectura_sin_enlaces_por_componentes(const fs::path& ruta) {
    const auto comprobadas = componentes(ruta);
    if (!comprobadas) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const std::vector<fs::path>& partes = *comprobadas;
    if (partes.empty()) {
        const int fd = ::open("/", kBanderas);
        if (fd < 0) return std::unexpected(error_sistema());
        return fd;
    }
    Descriptor carpeta(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (carpeta.fd < 0) return std::unexpected(error_sistema());
    for (std::size_t i = 0; i + 1 < partes.size(); ++i) {
        // O_PATH with O_NOFOLLOW opens a link as itself, so that it can be told apart from a folder.
        Descriptor siguiente(::openat(carpeta.fd, partes[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (siguiente.fd < 0) return std::unexpected(error_sistema());
        struct stat st {};
        if (::fstat(siguiente.fd, &st) != 0) return std::unexpected(error_sistema());
        if (S_ISLNK(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
        std::swap(carpeta.fd, siguiente.fd);
    }
    const int fd = ::openat(carpeta.fd, partes.back().c_str(), kBanderas | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(error_sistema());
    return fd;
}

std::expected<int, std::error_code> abrir_lectura_sin_enlaces(const fs::path& ruta) {
    if (!componentes(ruta)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // The C library has no wrapper for openat2: the system call itself.
    open_how como{};
    como.flags = kBanderas;
    como.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, ruta.c_str(), &como, sizeof como);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) return abrir_lectura_sin_enlaces_por_componentes(ruta);
    return std::unexpected(error_sistema());
}

}  // namespace quendra
