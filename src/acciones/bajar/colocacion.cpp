#include "acciones/bajar/colocacion.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/rutas.h"
#include "registros/bajada_ficheros.h"
#include "util/descriptor.h"

namespace quendra::bajar {

namespace {

constexpr const char* kAtributoMarca = "user.quendra.bajada";

// Renames without replacing anything: a name taken meanwhile (by another worker's result) is
// reported as EEXIST, never overwritten.
int renombrar_sin_reemplazar(int carpeta, const std::string& de, const std::string& a) {
    if (::renameat2(carpeta, de.c_str(), carpeta, a.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without that rename: a hard link fails the same way on a taken name.
    if (::linkat(carpeta, de.c_str(), carpeta, a.c_str(), 0) != 0) return errno;
    ::unlinkat(carpeta, de.c_str(), 0);
    return 0;
}

}  // namespace

bool marcar(int fd, const std::string& marca) {
    return ::fsetxattr(fd, kAtributoMarca, marca.data(), marca.size(), 0) == 0;
}

bool lleva_marca(int fd, const std::string& marca) {
    char valor[256];
    const ssize_t n = ::fgetxattr(fd, kAtributoMarca, valor, sizeof valor);
    return n >= 0 && std::string_view(valor, static_cast<std::size_t>(n)) == marca;
}

std::optional<std::pair<std::string, std::uint64_t>> buscar_guardado(int carpeta, const std::string& nombre,
                                                                     const std::string& marca) {
    std::string candidato = nombre;
    for (std::uint64_t n = 2;; ++n) {
        struct stat st {};
        if (::fstatat(carpeta, candidato.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        if (S_ISREG(st.st_mode)) {
            const Descriptor d(::openat(carpeta, candidato.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            if (d.fd >= 0 && lleva_marca(d.fd, marca)) {
                return std::pair{candidato, static_cast<std::uint64_t>(st.st_size)};
            }
        }
        candidato = nombre_copia(nombre, n).filename().string();
    }
}

std::expected<Colocado, int> colocar(int carpeta, const std::string& parcial, const std::string& nombre,
                                     const std::string& politica,
                                     const std::function<void(const std::string&)>& antes_de_renombrar) {
    for (int vueltas = 0; vueltas < 1000; ++vueltas) {
        const bool ocupado = existe_en(carpeta, nombre);
        if (ocupado && politica == "omitir") {
            ::unlinkat(carpeta, parcial.c_str(), 0);
            return Colocado{RES_OMITIDO};
        }
        if (ocupado && politica != "copia") {
            // "sobrescribir": the name is replaced; a link there is replaced itself, never followed.
            if (antes_de_renombrar) antes_de_renombrar(nombre);
            if (::renameat(carpeta, parcial.c_str(), carpeta, nombre.c_str()) != 0) return std::unexpected(errno);
            return Colocado{RES_GUARDADO};
        }
        const std::string objetivo = ocupado ? nombre_libre_copia_en(carpeta, nombre) : nombre;
        if (antes_de_renombrar) antes_de_renombrar(objetivo);
        const int e = renombrar_sin_reemplazar(carpeta, parcial, objetivo);
        if (e == 0) return Colocado{ocupado ? RES_RENOMBRADO : RES_GUARDADO};
        if (e != EEXIST) return std::unexpected(e);
        // Taken between the look and the rename: look again.
    }
    return std::unexpected(EEXIST);
}

}  // namespace quendra::bajar
