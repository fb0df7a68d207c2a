// Identity and version through statx (birth time where the file system keeps one) and the inode's
// generation (FS_IOC_GETVERSION, where the file system gives it).

#include "plataforma/identidad.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "util/descriptor.h"

namespace quendra {

namespace {

HoraFichero hora_de(std::int64_t s, std::uint32_t ns) {
    const auto sistema = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(s) +
                                                                         std::chrono::nanoseconds(ns));
    return std::chrono::file_clock::from_sys(sistema);
}

VersionFichero de_statx(const struct statx& sx) {
    VersionFichero v;
    v.identidad.dispositivo = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
    v.identidad.inodo = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        v.identidad.nacido_s = sx.stx_btime.tv_sec;
        v.identidad.nacido_ns = sx.stx_btime.tv_nsec;
    }
    v.modo = sx.stx_mode;
    v.tamano = sx.stx_size;
    v.hora = hora_de(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return v;
}

// A kernel without statx: the same look, without the birth time.
std::optional<VersionFichero> por_stat(int carpeta, const char* nombre, int banderas) {
    struct stat st {};
    if (::fstatat(carpeta, nombre, &st, banderas) != 0) return std::nullopt;
    VersionFichero v;
    v.identidad.dispositivo = st.st_dev;
    v.identidad.inodo = st.st_ino;
    v.modo = st.st_mode;
    v.tamano = static_cast<std::uint64_t>(st.st_size);
    v.hora = hora_de(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    return v;
}

std::optional<VersionFichero> mirar(int carpeta, const char* nombre, int banderas) {
    struct statx sx {};
    if (::statx(carpeta, nombre, banderas, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) return de_statx(sx);
    if (errno != ENOSYS) return std::nullopt;
    return por_stat(carpeta, nombre, banderas);
}

std::optional<std::uint32_t> generacion_de(int fd) {
    int g = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &g) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(g);
}

}  // namespace

bool VersionFichero::es_regular() const { return S_ISREG(modo); }
bool VersionFichero::es_carpeta() const { return S_ISDIR(modo); }

std::optional<VersionFichero> version_en(int carpeta, const char* nombre, bool seguir_enlaces) {
    const bool propio = nombre[0] == '\0';
    const int banderas = (seguir_enlaces ? 0 : AT_SYMLINK_NOFOLLOW) | (propio ? AT_EMPTY_PATH : 0);
    auto v = mirar(carpeta, nombre, banderas);
    if (!v) return std::nullopt;
    if (propio) {
        v->identidad.generacion = generacion_de(carpeta);
        return v;
    }
    if (!v->es_regular() && !v->es_carpeta()) return v;
    // Opened (never a device or a pipe, without blocking) for its generation, and looked at again
    // through that descriptor, so that every part of the answer is of the one file opened.
    const int abrir = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (seguir_enlaces ? 0 : O_NOFOLLOW);
    const Descriptor d(::openat(carpeta, nombre, abrir));
    if (d.fd < 0) {
        v->sin_abrir = true;
        return v;
    }
    auto abierto = mirar(d.fd, "", AT_EMPTY_PATH);
    if (!abierto || (!abierto->es_regular() && !abierto->es_carpeta())) {
        v->sin_abrir = true;
        return v;
    }
    abierto->identidad.generacion = generacion_de(d.fd);
    return abierto;
}

bool fijar_hora_escritura(int fd, HoraFichero hora) {
    const auto ns = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(hora))
                        .time_since_epoch();
    const auto s = std::chrono::floor<std::chrono::seconds>(ns);
    const struct timespec tiempos[2] = {{0, UTIME_OMIT},
                                        {static_cast<time_t>(s.count()), static_cast<long>((ns - s).count())}};
    return ::futimens(fd, tiempos) == 0;
}

std::optional<VersionFichero> version_de(const std::filesystem::path& ruta) {
    // No path names no file (and never the working folder).
    if (ruta.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    return version_en(AT_FDCWD, ruta.c_str(), true);
}

}  // namespace quendra
