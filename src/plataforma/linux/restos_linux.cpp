#include "plataforma/restos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <random>
#include <vector>

#include "plataforma/uso.h"
#include "util/descriptor.h"

namespace quendra {

namespace {

std::error_code error_sistema(int e = errno) { return {e, std::generic_category()}; }

struct Entrada {
    std::string nombre;
    unsigned char tipo;  // DT_*
};

// The names in an open folder (its descriptor stays open and unmoved).
std::vector<Entrada> entradas(int carpeta_fd) {
    std::vector<Entrada> r;
    const int copia = ::fcntl(carpeta_fd, F_DUPFD_CLOEXEC, 0);
    if (copia < 0) return r;
    DIR* d = ::fdopendir(copia);
    if (d == nullptr) {
        ::close(copia);
        return r;
    }
    ::rewinddir(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        unsigned char tipo = e->d_type;
        if (tipo == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(carpeta_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                tipo = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
        }
        r.push_back({std::string(n), tipo});
    }
    ::closedir(d);
    return r;
}

Descriptor abrir_carpeta(int padre, const char* nombre, bool seguir) {
    return Descriptor(::openat(padre, nombre, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (seguir ? 0 : O_NOFOLLOW)));
}

bool muerto(const DuenoResto& dueno, std::string_view nombre) {
    const auto d = dueno(nombre);
    return d && dueno_muerto(*d);
}

bool solo_cifras(std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// The decimal value of a non-empty run of digits, when it fits.
template <typename T>
std::optional<T> decimal(std::string_view t) {
    if (!solo_cifras(t)) return std::nullopt;
    T valor{};
    const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), valor);
    if (ec != std::errc() || fin != t.data() + t.size()) return std::nullopt;
    return valor;
}

std::size_t limpiar_arbol(int carpeta_fd, const DuenoResto& dueno, int profundidad) {
    std::size_t hechos = 0;
    for (const auto& e : entradas(carpeta_fd)) {
        if (e.tipo == DT_DIR) {
            // A tree deeper than any package makes is not ours to walk.
            if (profundidad >= 64) continue;
            const Descriptor sub = abrir_carpeta(carpeta_fd, e.nombre.c_str(), false);
            if (sub.fd >= 0) hechos += limpiar_arbol(sub.fd, dueno, profundidad + 1);
            continue;
        }
        if (muerto(dueno, e.nombre) && ::unlinkat(carpeta_fd, e.nombre.c_str(), 0) == 0) ++hechos;
    }
    return hechos;
}

}  // namespace

std::string sello_nuevo() {
    // From a random start: a leftover of an earlier process that had this very mark (the same id and
    // start after a restart of the machine) is not met again.
    static std::atomic<std::uint64_t> contador{std::random_device{}()};
    return marca_proceso() + "-" + std::to_string(contador++);
}

std::filesystem::path temporal_junto(const std::filesystem::path& destino) {
    auto temporal = destino;
    temporal += std::string(kMarcaTemporalJunto) + sello_nuevo();
    return temporal;
}

std::optional<DuenoNombre> dueno_de_pid(std::string_view pid) {
    const auto valor = decimal<std::uint32_t>(pid);
    // 0 and ids past the system's range name no single process.
    if (!valor || *valor == 0 || *valor > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
    return DuenoNombre{*valor, std::nullopt};
}

std::optional<DuenoNombre> dueno_de_marca(std::string_view marca) {
    const auto guion = marca.find('-');
    if (guion == std::string_view::npos) return std::nullopt;
    auto dueno = dueno_de_pid(marca.substr(0, guion));
    const auto inicio = decimal<std::uint64_t>(marca.substr(guion + 1));
    if (!dueno || !inicio) return std::nullopt;
    dueno->inicio = *inicio;
    return dueno;
}

std::optional<DuenoNombre> dueno_de_sello(std::string_view sello) {
    const auto guion = sello.rfind('-');
    if (guion == std::string_view::npos || !solo_cifras(sello.substr(guion + 1))) return std::nullopt;
    const std::string_view antes = sello.substr(0, guion);
    // "<pid>-<start>" before the count in this version's stamps, the id alone in earlier ones.
    if (antes.find('-') != std::string_view::npos) return dueno_de_marca(antes);
    return dueno_de_pid(antes);
}

std::optional<DuenoNombre> dueno_tras_prefijo(std::string_view nombre, std::string_view prefijo) {
    if (!nombre.starts_with(prefijo)) return std::nullopt;
    return dueno_de_sello(nombre.substr(prefijo.size()));
}

std::optional<DuenoNombre> dueno_tras_marca(std::string_view nombre, std::string_view marca) {
    const auto p = nombre.rfind(marca);
    if (p == std::string_view::npos || p == 0) return std::nullopt;
    return dueno_de_sello(nombre.substr(p + marca.size()));
}

bool dueno_muerto(const DuenoNombre& dueno) {
    if (!proceso_vivo(dueno.pid)) return true;
    if (!dueno.inicio) return dueno.pid == static_cast<std::uint32_t>(::getpid());
    const auto actual = inicio_proceso(dueno.pid);
    return actual && *actual != *dueno.inicio;
}

std::error_code borrar_sin_seguir(int carpeta_fd, const std::string& nombre) {
    if (::unlinkat(carpeta_fd, nombre.c_str(), 0) == 0) return {};
    if (errno != EISDIR && errno != EPERM) return error_sistema();
    // A folder: emptied through descriptors opened without following a link, then removed.
    const Descriptor sub = abrir_carpeta(carpeta_fd, nombre.c_str(), false);
    if (sub.fd < 0) return error_sistema();
    std::error_code primero;
    for (const auto& e : entradas(sub.fd)) {
        if (auto ec = borrar_sin_seguir(sub.fd, e.nombre); ec && !primero) primero = ec;
    }
    if (::unlinkat(carpeta_fd, nombre.c_str(), AT_REMOVEDIR) != 0 && !primero) primero = error_sistema();
    return primero;
}

std::size_t limpiar_restos(const std::filesystem::path& carpeta, const DuenoResto& dueno,
                           const std::set<std::string>& intocables) {
    return limpiar_restos_si(carpeta, [&](std::string_view nombre) {
        return !intocables.contains(std::string(nombre)) && muerto(dueno, nombre);
    });
}

std::size_t limpiar_restos_si(const std::filesystem::path& carpeta,
                              const std::function<bool(std::string_view nombre)>& muerto_) {
    const Descriptor d = abrir_carpeta(AT_FDCWD, carpeta.c_str(), true);
    if (d.fd < 0) return 0;
    std::size_t hechos = 0;
    for (const auto& e : entradas(d.fd)) {
        if (!muerto_(e.nombre)) continue;
        if (!borrar_sin_seguir(d.fd, e.nombre)) ++hechos;
    }
    return hechos;
}

const std::string& marca_proceso() {
    struct Marca {
        std::uint32_t pid;
        std::string texto;
    };
    // Made again in a forked child, which is another process. A mark once made is never freed, so a
    // reference to it never dangles.
    static std::atomic<const Marca*> actual{nullptr};
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const Marca* m = actual.load(std::memory_order_acquire);
    if (m != nullptr && m->pid == pid) return m->texto;
    // Our own start is always readable; were it not, the mark still names this id alone.
    const auto* nueva = new Marca{pid, std::to_string(pid) + "-" + std::to_string(inicio_proceso(pid).value_or(0))};
    while (!actual.compare_exchange_weak(m, nueva, std::memory_order_acq_rel, std::memory_order_acquire)) {
        // Another thread of this process was first.
        if (m != nullptr && m->pid == pid) {
            delete nueva;
            return m->texto;
        }
    }
    return nueva->texto;
}

bool marca_de_proceso_muerto(std::string_view marca) {
    const auto dueno = dueno_de_marca(marca);
    return dueno && dueno_muerto(*dueno);
}

std::size_t limpiar_restos_en_arbol(const std::filesystem::path& carpeta, const DuenoResto& dueno) {
    const Descriptor d = abrir_carpeta(AT_FDCWD, carpeta.c_str(), true);
    if (d.fd < 0) return 0;
    return limpiar_arbol(d.fd, dueno, 0);
}

}  // namespace quendra
