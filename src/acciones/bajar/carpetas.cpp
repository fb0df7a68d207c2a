#include "acciones/bajar/carpetas.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "acciones/bajar/rutas.h"

namespace quendra::bajar {

namespace {

// Makes `destino` and the folders missing above it, then flushes each into its parent (deepest
// first); 0 or the error number.
int crear_destino(const std::filesystem::path& destino) {
    std::vector<std::filesystem::path> nuevas;
    for (auto p = destino; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) break;
        nuevas.push_back(p);
    }
    std::error_code ec;
    std::filesystem::create_directories(destino, ec);
    if (ec) return ec.value();
    for (const auto& p : nuevas) {
        const auto padre = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
        const Descriptor d(::open(padre.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (d.fd < 0) return errno;
        if (::fsync(d.fd) != 0 && errno != EINVAL) return errno;
    }
    return 0;
}

}  // namespace

std::expected<Descriptor, int> abrir_carpeta(const std::filesystem::path& destino, std::span<const std::string> partes,
                                             bool crear, std::optional<CarpetaCreada>* primera_creada) {
    Descriptor d(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd < 0 && errno == ENOENT && crear) {
        // The destination itself went away meanwhile: it is made again, as the person named it. A
        // failure to make it is the answer (a full disk there pauses the download, as anywhere).
        if (const int e = crear_destino(destino); e != 0) return std::unexpected(e);
        d.fd = ::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (d.fd < 0) return std::unexpected(errno);
    for (std::size_t i = 0; i < partes.size(); ++i) {
        const char* parte = partes[i].c_str();
        if (crear) {
            if (::mkdirat(d.fd, parte, 0777) == 0) {
                if (i == 0 && primera_creada != nullptr) {
                    *primera_creada = CarpetaCreada{partes[i], identidad_en(d.fd, partes[i]).value_or("")};
                }
            } else if (errno != EEXIST) {
                return std::unexpected(errno);
            }
        }
        // A link in place of a folder is refused here (ELOOP), never entered.
        Descriptor siguiente(::openat(d.fd, parte, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (siguiente.fd < 0) return std::unexpected(errno);
        d = std::move(siguiente);
    }
    return d;
}

std::optional<std::string> identidad_en(int carpeta, const std::string& nombre) {
    constexpr unsigned kCampos = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME;
    struct statx st {};
    if (::statx(carpeta, nombre.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_TYPE, &st) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(st.stx_mode) && !S_ISDIR(st.stx_mode)) return std::nullopt;
    // Opened (never a device or a pipe, never through a link) for its generation: where the file
    // system keeps no birth time, or one as coarse as its clock tick, a freed inode number is given
    // again at once, and only the generation tells the new file from the old.
    const Descriptor d(::openat(carpeta, nombre.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (d.fd < 0 || ::statx(d.fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kCampos, &st) != 0) return std::nullopt;
    const bool fichero = S_ISREG(st.stx_mode);
    if (!fichero && !S_ISDIR(st.stx_mode)) return std::nullopt;
    int generacion = 0;
    const bool con_generacion = ::ioctl(d.fd, FS_IOC_GETVERSION, &generacion) == 0;
    // A file system that keeps no birth time gives 0: the inode and its generation then tell.
    const bool con_nacimiento = (st.stx_mask & STATX_BTIME) != 0;
    std::string r = std::to_string(::makedev(st.stx_dev_major, st.stx_dev_minor)) + ":" + std::to_string(st.stx_ino) +
                    ":" + std::to_string(con_nacimiento ? st.stx_btime.tv_sec : 0) + "." +
                    std::to_string(con_nacimiento ? st.stx_btime.tv_nsec : 0) + ":" +
                    (con_generacion ? std::to_string(static_cast<unsigned>(generacion)) : std::string("-"));
    if (fichero) r += ":" + std::to_string(st.stx_size);
    return r;
}

bool misma_identidad(const std::optional<std::string>& actual, const std::string& registrada) {
    if (!actual) return false;
    const auto sin_dispositivo = [](std::string_view v) {
        const auto p = v.find(':');
        return p == std::string_view::npos ? std::string_view{} : v.substr(p);
    };
    const auto a = sin_dispositivo(*actual);
    return !a.empty() && a == sin_dispositivo(registrada);
}

bool existe_en(int carpeta, const std::string& nombre) {
    struct stat st {};
    return ::fstatat(carpeta, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::uint64_t> tamano_regular_en(int carpeta, const std::string& nombre) {
    struct stat st {};
    if (::fstatat(carpeta, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::string nombre_libre_copia_en(int carpeta, const std::string& nombre) {
    for (std::uint64_t n = 2;; ++n) {
        auto candidato = nombre_copia(nombre, n).filename().string();
        if (!existe_en(carpeta, candidato)) return candidato;
    }
}

std::optional<std::vector<std::string>> partes_bajo(const std::filesystem::path& destino,
                                                    const std::filesystem::path& ruta) {
    std::string base = destino.string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base != "/") base.push_back('/');
    const std::string texto = ruta.string();
    if (!texto.starts_with(base)) return std::nullopt;
    std::vector<std::string> partes;
    std::size_t inicio = base.size();
    for (;;) {
        const auto fin = texto.find('/', inicio);
        std::string parte = texto.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
        if (parte.empty() || parte == "." || parte == "..") return std::nullopt;
        partes.push_back(std::move(parte));
        if (fin == std::string::npos) break;
        inicio = fin + 1;
    }
    return partes;
}

void borrar_parcial(const std::filesystem::path& destino, const std::filesystem::path& parcial) {
    auto partes = partes_bajo(destino, parcial);
    if (!partes) return;
    const std::string nombre = std::move(partes->back());
    if (!nombre.ends_with(kSufijoParcial)) return;
    partes->pop_back();
    const auto carpeta = abrir_carpeta(destino, *partes, false);
    if (carpeta) ::unlinkat(carpeta->fd, nombre.c_str(), 0);
}

}  // namespace quendra::bajar
