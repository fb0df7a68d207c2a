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
// After the file's own mark: the version it was placed with, and the one its flush vouches for.
constexpr std::string_view kColocado = ":c:";
constexpr std::string_view kAvalado = ":v:";
// Ended an earlier version's mark that vouched for a size.
constexpr std::string_view kAval = ":v";

// Renames without replacing anything: a name taken meanwhile (by another worker's result) is
// reported as EEXIST, never overwritten.
int renombrar_sin_reemplazar(int carpeta, const std::string& de, const std::string& a) {
    if (::renameat2(carpeta, de.c_str(), carpeta, a.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without that rename: a hard link fails the same way on a taken name. The old
    // name goes only while it is still the file just linked.
    if (::linkat(carpeta, de.c_str(), carpeta, a.c_str(), 0) != 0) return errno;
    const auto origen = version_en(carpeta, de.c_str());
    const auto enlazado = version_en(carpeta, a.c_str());
    if (origen && enlazado && origen->mismo_fichero(*enlazado)) ::unlinkat(carpeta, de.c_str(), 0);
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

namespace {

std::optional<std::string> leer_marca(int fd) {
    char valor[512];
    const ssize_t n = ::fgetxattr(fd, kAtributoMarca, valor, sizeof valor);
    if (n < 0) return std::nullopt;
    return std::string(valor, static_cast<std::size_t>(n));
}

std::optional<std::uint64_t> cifras(std::string_view t) {
    if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos || t.size() > 19) return std::nullopt;
    return std::stoull(std::string(t));
}

}  // namespace

bool lleva_marca(int fd, const std::string& marca) { return leer_marca(fd) == marca; }

std::optional<MarcaPropia> marca_de(int fd, const std::string& marca) {
    const auto valor = leer_marca(fd);
    if (!valor || !valor->starts_with(marca)) return std::nullopt;
    const std::string_view resto = std::string_view(*valor).substr(marca.size());
    if (!resto.empty() && resto[0] != ':') return std::nullopt;  // another file's ("<id>/1" is not "<id>/12")
    MarcaPropia m;
    for (const auto& [prefijo, forma] : {std::pair{kColocado, MarcaPropia::Forma::Colocada},
                                        std::pair{kAvalado, MarcaPropia::Forma::Avalada}}) {
        if (!resto.starts_with(prefijo)) continue;
        m.version = leer_version_anotada(resto.substr(prefijo.size()));
        // Unreadable, it says no more than the bare mark.
        if (m.version) m.forma = forma;
        return m;
    }
    if (resto.ends_with(kAval)) {
        if (const auto t = cifras(resto.substr(1, resto.size() - 1 - kAval.size()))) {
            m.forma = MarcaPropia::Forma::AvaladaVieja;
            m.tamano = *t;
        }
    } else if (const auto t = resto.empty() ? std::nullopt : cifras(resto.substr(1))) {
        m.forma = MarcaPropia::Forma::ConTamano;
        m.tamano = *t;
    }
    return m;
}

std::expected<bool, int> marcar_colocado(int fd, const std::string& marca) {
    const auto v = version_en(fd, "");
    if (v && marcar(fd, marca + std::string(kColocado) + texto_version(*v))) return true;
    // A bare mark left on a placed file would pass it for ours whatever was done to it later.
    if (::fremovexattr(fd, kAtributoMarca) != 0 && errno != ENODATA) return std::unexpected(errno);
    return false;
}

int vaciar_y_avalar(int carpeta, const std::string& nombre, const std::string& marca) {
    const Descriptor d(::openat(carpeta, nombre.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (d.fd < 0) return errno;
    if (::fdatasync(d.fd) != 0) return errno;
    if (marca.empty()) return 0;
    // Only the version placed is vouched for: a file changed since (by the person) is theirs.
    const auto m = marca_de(d.fd, marca);
    const auto v = version_en(d.fd, "");
    if (m && v && v->es_regular() && m->forma == MarcaPropia::Forma::Colocada && es_la_anotada(*v, *m->version)) {
        (void)marcar(d.fd, marca + std::string(kAvalado) + texto_version(*v));
    }
    return 0;
}

bool parcial_propio(int carpeta, const std::string& nombre, const std::string& identidad, const std::string& marca) {
    if (!identidad.empty()) {
        const auto actual = version_en(carpeta, nombre.c_str());
        const auto anotada = leer_version_anotada(identidad);
        return actual && anotada && actual->es_regular() && !actual->sin_abrir &&
               misma_identidad_tras_reinicio(actual->identidad, anotada->identidad);
    }
    if (marca.empty()) return false;
    const Descriptor d(::openat(carpeta, nombre.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    const auto v = d.fd >= 0 ? version_en(d.fd, "") : std::nullopt;
    // A mark is only text anyone may set, and another user's run into a shared folder may have
    // given its download the same identifier: a file made by someone else is never ours.
    struct stat st {};
    if (d.fd < 0 || ::fstat(d.fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
    // Bare while it is written; with the version it is to be placed with once finished.
    return v && v->es_regular() && marca_de(d.fd, marca).has_value();
}

void borrar_parcial_propio(int carpeta, const std::string& nombre, const std::string& identidad,
                           const std::string& marca) {
    if (parcial_propio(carpeta, nombre, identidad, marca)) ::unlinkat(carpeta, nombre.c_str(), 0);
}

std::expected<Colocado, int> colocar(int carpeta, const std::string& parcial, const std::string& identidad,
                                     const std::string& nombre, const std::string& politica, const std::string& marca,
                                     const std::string& reemplazo,
                                     const std::function<void(const std::string&)>& antes_de_renombrar) {
    // The name of the partial file is only a name: whatever took it since (another program, a
    // file of the person's) is never moved into place, nor removed, as the document.
    auto sigue_siendo = [&] { return identidad.empty() || parcial_propio(carpeta, parcial, identidad, {}); };
    // Over a name whose file stays until then: the data first, and with a mark, the size it vouches
    // for, so the file in place is whole, and known to be, from the rename on.
    auto reemplazar = [&](const std::string& objetivo) -> std::expected<void, int> {
        if (const int e = vaciar_y_avalar(carpeta, parcial, marca); e != 0) return std::unexpected(e);
        if (antes_de_renombrar) antes_de_renombrar(objetivo);
        if (!sigue_siendo()) return std::unexpected(kParcialSustituido);
        if (::renameat(carpeta, parcial.c_str(), carpeta, objetivo.c_str()) != 0) return std::unexpected(errno);
        return {};
    };
    if (!reemplazo.empty()) {
        if (auto r = reemplazar(reemplazo); !r) return std::unexpected(r.error());
        return Colocado{reemplazo == nombre ? RES_GUARDADO : RES_RENOMBRADO, reemplazo};
    }
    for (int vueltas = 0; vueltas < 1000; ++vueltas) {
        const bool ocupado = politica == kCopiaAparte || existe_en(carpeta, nombre);
        if (ocupado && politica == "omitir") {
            if (!identidad.empty()) borrar_parcial_propio(carpeta, parcial, identidad, {});
            return Colocado{RES_OMITIDO, {}};
        }
        if (ocupado && politica == "sobrescribir") {
            // "sobrescribir": the name is replaced; a link there is replaced itself, never followed.
            if (auto r = reemplazar(nombre); !r) return std::unexpected(r.error());
            return Colocado{RES_GUARDADO, nombre};
        }
        const std::string objetivo = ocupado ? nombre_libre_copia_en(carpeta, nombre) : nombre;
        if (antes_de_renombrar) antes_de_renombrar(objetivo);
        if (!sigue_siendo()) return std::unexpected(kParcialSustituido);
        const int e = renombrar_sin_reemplazar(carpeta, parcial, objetivo);
        if (e == 0) return Colocado{ocupado ? RES_RENOMBRADO : RES_GUARDADO, objetivo};
        if (e != EEXIST) return std::unexpected(e);
        // Taken between the look and the rename: look again.
    }
    return std::unexpected(EEXIST);
}

}  // namespace quendra::bajar
