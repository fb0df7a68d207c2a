#include "app/instancia/ficheros_instancia.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "plataforma/restos.h"

namespace quendra {
namespace {

using namespace std::chrono_literals;

std::string texto_error(int e) { return std::strerror(e); }

bool propio_regular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// The file under `nombre` when it is a regular file of this user; an invalid descriptor with errno
// otherwise (EEXIST-like cases reported as EPERM: something is there that is not ours).
Descriptor abrir_si_propio(int carpeta, const std::string& nombre) {
    Descriptor d(::openat(carpeta, nombre.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                          0600));
    if (d.fd < 0) return d;
    struct stat st {};
    if (::fstat(d.fd, &st) != 0) return Descriptor();
    if (!propio_regular(st)) {
        errno = EPERM;
        return Descriptor();
    }
    return d;
}

// Holds the folder's own lock while it is in reach, at most `espera`.
class CerrojoCarpeta {
public:
    CerrojoCarpeta(int carpeta, std::chrono::milliseconds espera) : carpeta_(carpeta) {
        const auto fin = std::chrono::steady_clock::now() + espera;
        while (::flock(carpeta_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= fin) return;
            std::this_thread::sleep_for(5ms);
        }
        tomado_ = true;
    }
    ~CerrojoCarpeta() {
        if (tomado_) (void)::flock(carpeta_, LOCK_UN);
    }
    CerrojoCarpeta(const CerrojoCarpeta&) = delete;
    CerrojoCarpeta& operator=(const CerrojoCarpeta&) = delete;
    bool tomado() const { return tomado_; }

private:
    int carpeta_;
    bool tomado_ = false;
};

}  // namespace

std::expected<Descriptor, std::string> abrir_carpeta_instancia(const std::filesystem::path& carpeta) {
    Descriptor d(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d.fd < 0) return std::unexpected("no se pudo abrir " + carpeta.string() + ": " + texto_error(errno));
    struct stat st {};
    if (::fstat(d.fd, &st) != 0) return std::unexpected("no se pudo examinar " + carpeta.string() + ": " + texto_error(errno));
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return std::unexpected(carpeta.string() + " no es una carpeta privada de este usuario");
    }
    return d;
}

std::expected<Descriptor, std::string> abrir_cerrojo_instancia(int carpeta, const std::string& nombre,
                                                               std::chrono::milliseconds espera) {
    // Twice at most: once as it is, once more after taking away what was not ours.
    for (int intento = 0; intento < 2; ++intento) {
        Descriptor d = abrir_si_propio(carpeta, nombre);
        if (d.fd >= 0) return d;
        const int e = errno;
        if (e != ELOOP && e != EISDIR && e != EPERM && e != EACCES && e != ENXIO && e != ENOTDIR && e != EWOULDBLOCK) {
            return std::unexpected("no se pudo abrir " + nombre + ": " + texto_error(e));
        }
        if (intento > 0) break;
        const CerrojoCarpeta cerrojo(carpeta, espera);
        if (!cerrojo.tomado()) return std::unexpected("no se pudo tomar la carpeta de la instancia unica");
        // Looked at again under the folder's lock: another launch may have put a good file there.
        struct stat st {};
        if (::fstatat(carpeta, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !propio_regular(st)) {
            if (const auto ec = borrar_sin_seguir(carpeta, nombre)) {
                return std::unexpected("no se pudo quitar " + nombre + ", que no es de este usuario: " + ec.message());
            }
        }
    }
    return std::unexpected(nombre + " no es un fichero de este usuario");
}

void despejar_socket_instancia(int carpeta, const std::string& nombre) { (void)borrar_sin_seguir(carpeta, nombre); }

bool par_del_mismo_usuario(int fd) {
    ucred credenciales{};
    socklen_t largo = sizeof credenciales;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credenciales, &largo) != 0 || largo != sizeof credenciales) return false;
    return credenciales.uid == ::geteuid();
}

}  // namespace quendra
