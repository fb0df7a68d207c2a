/*
 * Opens folders below a download's destination one part at a time, each relative to the folder's
 * already open descriptor and never through a link, and makes the missing parts when asked. A
 * destination that has vanished is made again, and each folder made with it is flushed into its
 * parent. Small look-ups (identity text, existence, regular size, a free copy name) all work on a
 * name inside an open folder without following links. partes_bajo splits a path lexically into
 * parts under the destination; borrar_parcial uses those parts to open the folder without creating
 * anything, then leaves the delete decision to borrar_parcial_propio.
 */
#include "acciones/bajar/carpetas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "acciones/bajar/colocacion.h"
#include "acciones/bajar/rutas.h"
#include "plataforma/identidad.h"

namespace quendra::bajar {

namespace {

// Makes `destino` and the folders missing above it, then flushes each into its parent (deepest
// first); 0 or the error number.
int crear_destino(const std::filesystem::path& destino) {
    std::vector<std::filesystem::path> nuevas;
    // Collects the missing ancestors, deepest first, stopping at the first one lstat finds (a link
    // counts as found) or at the root. With only /a present, /a/b/c gives [/a/b/c, /a/b].
    for (auto p = destino; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) break;
        nuevas.push_back(p);
    }
    std::error_code ec;
    std::filesystem::create_directories(destino, ec);
    if (ec) return ec.value();
    for (const auto& p : nuevas) {
        // A relative name with no parent is flushed into the current folder.
        const auto padre = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
        const Descriptor d(::open(padre.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (d.fd < 0) return errno;
        // EINVAL means this file system cannot sync a folder, so it is not treated as a failure.
        if (::fsync(d.fd) != 0 && errno != EINVAL) return errno;
    }
    return 0;
}

}  // namespace

std::expected<Descriptor, int> abrir_carpeta(const std::filesystem::path& destino, std::span<const std::string> partes,
                                             bool crear, std::optional<CarpetaCreada>* primera_creada) {
    Descriptor d(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Only a missing destination is remade, and only when creating; other errors fall through to
    // the errno check below.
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
            // The mode is still reduced by the process umask.
            if (::mkdirat(d.fd, parte, 0777) == 0) {
                // Only the first part is recorded, and only when this call made it; EEXIST leaves
                // primera_creada untouched.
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
        // The next part is then resolved from the folder just opened, not from the path text.
        d = std::move(siguiente);
    }
    return d;
}

std::optional<std::string> identidad_en(int carpeta, const std::string& nombre) {
    const auto v = version_en(carpeta, nombre.c_str());
    // Entries that could not be opened, and types other than files and folders, give no identity.
    if (!v || v->sin_abrir || (!v->es_regular() && !v->es_carpeta())) return std::nullopt;
    return texto_version(*v);
}

bool misma_identidad(int carpeta, const std::string& nombre, const std::string& registrada) {
    const auto actual = version_en(carpeta, nombre.c_str());
    const auto anotada = leer_version_anotada(registrada);
    return actual && anotada && (actual->es_regular() || actual->es_carpeta()) && es_la_anotada(*actual, *anotada);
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
    // Has no upper bound; it returns the first candidate name that nothing occupies.
    for (std::uint64_t n = 2;; ++n) {
        auto candidato = nombre_copia(nombre, n).filename().string();
        if (!existe_en(carpeta, candidato)) return candidato;
    }
}

std::optional<std::vector<std::string>> partes_bajo(const std::filesystem::path& destino,
                                                    const std::filesystem::path& ruta) {
    // Trailing slashes are trimmed and exactly one is added, so "/d" and "/d/" both give "/d/",
    // while "/" stays "/".
    std::string base = destino.string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base != "/") base.push_back('/');
    const std::string texto = ruta.string();
    // The prefix needs the slash, so "/dx/y" is not below "/d".
    if (!texto.starts_with(base)) return std::nullopt;
    std::vector<std::string> partes;
    std::size_t inicio = base.size();
    for (;;) {
        const auto fin = texto.find('/', inicio);
        std::string parte = texto.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
        // An empty part (from "//" or a trailing slash), "." or ".." rejects the whole path.
        // "/d/x/y" gives ["x","y"].
        if (parte.empty() || parte == "." || parte == "..") return std::nullopt;
        partes.push_back(std::move(parte));
        if (fin == std::string::npos) break;
        inicio = fin + 1;
    }
    return partes;
}

void borrar_parcial(const std::filesystem::path& destino, const std::filesystem::path& parcial,
                    const std::string& identidad, const std::string& marca) {
    auto partes = partes_bajo(destino, parcial);
    if (!partes) return;
    // The last part is the file's name; the parts left before it are its folders.
    const std::string nombre = std::move(partes->back());
    if (!nombre.ends_with(kSufijoParcial)) return;
    partes->pop_back();
    // Without creating: a missing folder, or a link in the way (ELOOP), means nothing is deleted.
    const auto carpeta = abrir_carpeta(destino, *partes, false);
    if (carpeta) borrar_parcial_propio(carpeta->fd, nombre, identidad, marca);
}

}  // namespace quendra::bajar
