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
// Ends the mark that vouches for a size; no earlier version wrote it.
constexpr std::string_view kAval = ":v";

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

int vaciar_a_disco(int carpeta, const std::string& nombre) {
    const Descriptor d(::openat(carpeta, nombre.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (d.fd < 0) return errno;
    return ::fdatasync(d.fd) == 0 ? 0 : errno;
}

bool marcar(int fd, const std::string& marca) {
    return ::fsetxattr(fd, kAtributoMarca, marca.data(), marca.size(), 0) == 0;
}

bool lleva_marca(int fd, const std::string& marca) {
    char valor[256];
    const ssize_t n = ::fgetxattr(fd, kAtributoMarca, valor, sizeof valor);
    return n >= 0 && std::string_view(valor, static_cast<std::size_t>(n)) == marca;
}

int vaciar_y_avalar(int carpeta, const std::string& nombre, const std::string& marca) {
    const Descriptor d(::openat(carpeta, nombre.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (d.fd < 0) return errno;
    struct stat st {};
    if (::fstat(d.fd, &st) != 0) return errno;
    if (::fdatasync(d.fd) != 0) return errno;
    if (!marca.empty() && S_ISREG(st.st_mode)) {
        (void)marcar(d.fd, marca + ":" + std::to_string(st.st_size) + std::string(kAval));
    }
    return 0;
}

bool marca_propia(int carpeta, const std::string& nombre, const std::string& marca) {
    const Descriptor d(::openat(carpeta, nombre.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    char valor[256];
    const ssize_t largo = d.fd >= 0 ? ::fgetxattr(d.fd, kAtributoMarca, valor, sizeof valor) : -1;
    const std::string_view v(valor, largo > 0 ? static_cast<std::size_t>(largo) : 0);
    return largo >= 0 && v.starts_with(marca) && (v.size() == marca.size() || v[marca.size()] == ':');
}

std::optional<Guardado> buscar_guardado(int carpeta, const std::string& nombre, const std::string& marca,
                                        std::uint64_t total) {
    std::string candidato = nombre;
    for (std::uint64_t n = 2;; ++n) {
        struct stat st {};
        if (::fstatat(carpeta, candidato.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        if (S_ISREG(st.st_mode)) {
            const Descriptor d(::openat(carpeta, candidato.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            char valor[256];
            const ssize_t largo = d.fd >= 0 ? ::fgetxattr(d.fd, kAtributoMarca, valor, sizeof valor) : -1;
            const std::string_view v(valor, largo > 0 ? static_cast<std::size_t>(largo) : 0);
            const auto tamano = static_cast<std::uint64_t>(st.st_size);
            // Ours with the bare mark or a size an earlier version marked before the data's flush;
            // whole only with the size vouched for after it.
            const bool nuestro = largo >= 0 && v.starts_with(marca) && (v.size() == marca.size() || v[marca.size()] == ':');
            if (nuestro) {
                const bool avalado = v == marca + ":" + std::to_string(tamano) + std::string(kAval);
                return Guardado{candidato, tamano, avalado && (total == 0 || total == tamano)};
            }
        }
        candidato = nombre_copia(nombre, n).filename().string();
    }
}

std::expected<Colocado, int> colocar(int carpeta, const std::string& parcial, const std::string& nombre,
                                     const std::string& politica, const std::string& marca, const std::string& reemplazo,
                                     const std::function<void(const std::string&)>& antes_de_renombrar) {
    // Over a name whose file stays until then: the data first, and with a mark, the size it vouches
    // for, so the file in place is whole, and known to be, from the rename on.
    auto reemplazar = [&](const std::string& objetivo) -> std::expected<void, int> {
        if (const int e = vaciar_y_avalar(carpeta, parcial, marca); e != 0) return std::unexpected(e);
        if (antes_de_renombrar) antes_de_renombrar(objetivo);
        if (::renameat(carpeta, parcial.c_str(), carpeta, objetivo.c_str()) != 0) return std::unexpected(errno);
        return {};
    };
    if (!reemplazo.empty()) {
        if (auto r = reemplazar(reemplazo); !r) return std::unexpected(r.error());
        return Colocado{reemplazo == nombre ? RES_GUARDADO : RES_RENOMBRADO, reemplazo};
    }
    for (int vueltas = 0; vueltas < 1000; ++vueltas) {
        const bool ocupado = existe_en(carpeta, nombre);
        if (ocupado && politica == "omitir") {
            ::unlinkat(carpeta, parcial.c_str(), 0);
            return Colocado{RES_OMITIDO, {}};
        }
        if (ocupado && politica != "copia") {
            // "sobrescribir": the name is replaced; a link there is replaced itself, never followed.
            if (auto r = reemplazar(nombre); !r) return std::unexpected(r.error());
            return Colocado{RES_GUARDADO, nombre};
        }
        const std::string objetivo = ocupado ? nombre_libre_copia_en(carpeta, nombre) : nombre;
        if (antes_de_renombrar) antes_de_renombrar(objetivo);
        const int e = renombrar_sin_reemplazar(carpeta, parcial, objetivo);
        if (e == 0) return Colocado{ocupado ? RES_RENOMBRADO : RES_GUARDADO, objetivo};
        if (e != EEXIST) return std::unexpected(e);
        // Taken between the look and the rename: look again.
    }
    return std::unexpected(EEXIST);
}

}  // namespace quendra::bajar
