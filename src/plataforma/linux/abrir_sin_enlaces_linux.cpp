#include "plataforma/abrir_sin_enlaces.h"

#include <cerrno>
#include <cstdint>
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

// The names of a path, none of them "." or "..": a checked path is normal, so anything else was not
// checked.
std::optional<std::vector<fs::path>> nombres(const fs::path& ruta) {
    std::vector<fs::path> partes;
    for (const auto& p : ruta.relative_path()) {
        if (p.empty()) continue;  // a trailing separator
        if (p == "." || p == "..") return std::nullopt;
        partes.push_back(p);
    }
    return partes;
}

// The names below the root; none for a relative path.
std::optional<std::vector<fs::path>> componentes(const fs::path& ruta) {
    if (!ruta.is_absolute()) return std::nullopt;
    return nombres(ruta);
}

// The names below a folder; none for an absolute or empty path.
std::optional<std::vector<fs::path>> componentes_bajo(const fs::path& relativa) {
    if (relativa.empty() || relativa.has_root_path()) return std::nullopt;
    auto partes = nombres(relativa);
    if (partes && partes->empty()) return std::nullopt;
    return partes;
}

// Opens `partes` (at least one) from the folder `inicio`, one at a time, following no link.
std::expected<int, std::error_code> abrir_por_componentes(int inicio, const std::vector<fs::path>& partes) {
    Descriptor propia;
    int carpeta = inicio;
    for (std::size_t i = 0; i + 1 < partes.size(); ++i) {
        // O_PATH with O_NOFOLLOW opens a link as itself, so that it can be told apart from a folder.
        Descriptor siguiente(::openat(carpeta, partes[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (siguiente.fd < 0) return std::unexpected(error_sistema());
        struct stat st {};
        if (::fstat(siguiente.fd, &st) != 0) return std::unexpected(error_sistema());
        if (S_ISLNK(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
        propia = std::move(siguiente);
        carpeta = propia.fd;
    }
    const int fd = ::openat(carpeta, partes.back().c_str(), kBanderas | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(error_sistema());
    return fd;
}

// openat2 from `carpeta` with `resolve`; none where the system has no openat2.
std::optional<std::expected<int, std::error_code>> abrir_con_openat2(int carpeta, const fs::path& ruta,
                                                                     std::uint64_t resolve) {
    // The C library has no wrapper for openat2: the system call itself.
    open_how como{};
    como.flags = kBanderas;
    como.resolve = resolve;
    const long fd = ::syscall(SYS_openat2, carpeta, ruta.c_str(), &como, sizeof como);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) return std::nullopt;
    return std::unexpected(error_sistema());
}

}  // namespace

std::expected<int, std::error_code> abrir_lectura_sin_enlaces_por_componentes(const fs::path& ruta) {
    const auto partes = componentes(ruta);
    if (!partes) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (partes->empty()) {
        const int fd = ::open("/", kBanderas);
        if (fd < 0) return std::unexpected(error_sistema());
        return fd;
    }
    const Descriptor raiz(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (raiz.fd < 0) return std::unexpected(error_sistema());
    return abrir_por_componentes(raiz.fd, *partes);
}

std::expected<int, std::error_code> abrir_lectura_sin_enlaces(const fs::path& ruta) {
    if (!componentes(ruta)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (auto r = abrir_con_openat2(AT_FDCWD, ruta, RESOLVE_NO_SYMLINKS)) return *r;
    return abrir_lectura_sin_enlaces_por_componentes(ruta);
}

std::expected<int, std::error_code> abrir_lectura_bajo_por_componentes(int carpeta, const fs::path& relativa) {
    const auto partes = componentes_bajo(relativa);
    if (!partes) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return abrir_por_componentes(carpeta, *partes);
}

std::expected<int, std::error_code> abrir_lectura_bajo(int carpeta, const fs::path& relativa) {
    if (!componentes_bajo(relativa)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (auto r = abrir_con_openat2(carpeta, relativa, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS)) return *r;
    return abrir_lectura_bajo_por_componentes(carpeta, relativa);
}

}  // namespace quendra
