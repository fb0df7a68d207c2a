/*
 * Reads files whole or up to a size limit, replaces files atomically and removes them durably on
 * Linux. An atomic write goes to a temporary file beside the target, syncs it, renames it over the
 * target, then syncs the folder so the rename lasts. Deletion and sincronizar_carpetas likewise
 * end by syncing folders. The gancho is told each step through anunciar_paso before that step is
 * taken.
 */
#include "plataforma/ficheros.h"
#include "plataforma/restos.h"
#include "util/descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quendra {

namespace {

std::string texto_errno(int e) { return std::strerror(e); }

}  // namespace

std::expected<std::string, std::string> leer_fichero_entero(const std::filesystem::path& ruta) {
    Descriptor d;
    d.fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (d.fd < 0) return std::unexpected(texto_errno(errno));
    return leer_descriptor_entero(d.fd);
}

// O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and such a file is then
// refused as not regular. An empty file yields an empty string.
std::expected<std::string, std::string> leer_fichero_pequeno(const std::filesystem::path& ruta, std::size_t maximo) {
    Descriptor d;
    d.fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (d.fd < 0) return std::unexpected(texto_errno(errno));
    struct stat st {};
    if (::fstat(d.fd, &st) != 0) return std::unexpected(texto_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("no es un fichero regular"));
    // The size is checked before any read, so a file that is plainly too large is never read at
    // all.
    if (static_cast<std::uint64_t>(st.st_size) > maximo) return std::unexpected(std::string("fichero demasiado grande"));
    std::string contenido;
    char bloque[16384];
    while (true) {
        const ssize_t n = ::read(d.fd, bloque, sizeof bloque);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(texto_errno(errno));
        if (n == 0) break;
        contenido.append(bloque, static_cast<std::size_t>(n));
        // Grown since it was looked at.
        if (contenido.size() > maximo) return std::unexpected(std::string("fichero demasiado grande"));
    }
    return contenido;
}

// Reads from offset 0 whatever the descriptor's position, and leaves that position unchanged,
// because pread takes its offset from the bytes read so far.
std::expected<std::string, std::string> leer_descriptor_entero(int fd) {
    std::string contenido;
    char bloque[16384];
    while (true) {
        const ssize_t n = ::pread(fd, bloque, sizeof bloque, static_cast<off_t>(contenido.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(texto_errno(errno));
        if (n == 0) break;
        contenido.append(bloque, static_cast<std::size_t>(n));
    }
    return contenido;
}

std::expected<void, std::string> escribir_fichero_atomico(const std::filesystem::path& destino,
                                                          std::string_view contenido, const GanchoDisco& gancho) {
    // A name of our own beside the target: same file system (so rename is atomic), and two writers
    // in this process or another never share a temporary file.
    const auto temporal = temporal_junto(destino);

    anunciar_paso(gancho, "crear", temporal);
    Descriptor d;
    // O_EXCL makes the open fail rather than reuse a leftover file of that name. The mode 0666 is
    // reduced by the umask.
    d.fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (d.fd < 0) return std::unexpected(texto_errno(errno));
    // Every failure after the open goes through here or its copies below: the descriptor is closed
    // and the temporary file removed, so no partial file stays behind.
    auto fallar = [&](int e) -> std::expected<void, std::string> {
        ::close(d.fd);
        d.fd = -1;
        ::unlink(temporal.c_str());
        return std::unexpected(texto_errno(e));
    };

    std::size_t hecho = 0;
    // write may take only part of the buffer, so the loop resumes from hecho until everything is
    // written.
    while (hecho < contenido.size()) {
        anunciar_paso(gancho, "escribir", temporal);
        const ssize_t n = ::write(d.fd, contenido.data() + hecho, contenido.size() - hecho);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fallar(errno);
        hecho += static_cast<std::size_t>(n);
    }
    anunciar_paso(gancho, "sincronizar", temporal);
    // The data is synced before the rename, so the target's name never points at text that is not
    // yet on disk.
    if (::fsync(d.fd) != 0) return fallar(errno);
    const int cerrado = ::close(d.fd);
    d.fd = -1;
    // The result of close is checked too, and a failure discards the temporary file.
    if (cerrado != 0) {
        const int e = errno;
        ::unlink(temporal.c_str());
        return std::unexpected(texto_errno(e));
    }
    anunciar_paso(gancho, "renombrar", destino);
    if (::rename(temporal.c_str(), destino.c_str()) != 0) {
        const int e = errno;
        ::unlink(temporal.c_str());
        return std::unexpected(texto_errno(e));
    }
    // The rename reaches the disk with its folder. The new text is in place either way, but until
    // then a power cut may bring the old one back: a caller that relies on it lasting must know.
    const auto padre = destino.has_parent_path() ? destino.parent_path() : std::filesystem::path(".");
    anunciar_paso(gancho, "sincronizar", padre);
    Descriptor carpeta;
    carpeta.fd = ::open(padre.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // EINVAL from fsync is let through, since some file systems cannot sync a folder. An open that
    // fails reports its own errno.
    if (carpeta.fd < 0 || (::fsync(carpeta.fd) != 0 && errno != EINVAL)) return std::unexpected(texto_errno(errno));
    return {};
}

std::expected<void, std::string> sincronizar_carpetas(const std::set<std::filesystem::path>& carpetas,
                                                      const GanchoDisco& gancho) {
    std::vector<std::filesystem::path> orden(carpetas.begin(), carpetas.end());
    // Deepest paths first by component count, and the stable sort keeps the set's order among
    // equal depths. For example, {"/a", "/a/b/c"} becomes "/a/b/c" (four parts) then "/a" (two).
    std::stable_sort(orden.begin(), orden.end(), [](const auto& a, const auto& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const auto& c : orden) {
        anunciar_paso(gancho, "sincronizar", c);
        const Descriptor d(::open(c.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The first folder that cannot be opened or synced ends the loop with its error.
        if (d.fd < 0 || (::fsync(d.fd) != 0 && errno != EINVAL)) return std::unexpected(texto_errno(errno));
    }
    return {};
}

std::expected<void, std::string> borrar_fichero_duradero(const std::filesystem::path& ruta,
                                                         const GanchoDisco& gancho) {
    anunciar_paso(gancho, "borrar", ruta);
    // ido is true when unlink failed. ENOENT counts as already deleted, and the folder is still
    // synced in that case.
    const bool ido = ::unlink(ruta.c_str()) != 0;
    if (ido && errno != ENOENT) return std::unexpected(texto_errno(errno));
    const auto padre = ruta.has_parent_path() ? ruta.parent_path() : std::filesystem::path(".");
    // Without its folder there is no name of it to flush either.
    struct stat st {};
    if (ido && ::stat(padre.c_str(), &st) != 0 && errno == ENOENT) return {};
    return sincronizar_carpetas({padre}, gancho);
}

void limpiar_temporales_atomicos(const std::filesystem::path& destino) {
    const std::string propio = destino.filename().string() + std::string(kMarcaTemporalJunto);
    // A destination with no file name has no temporaries to look for.
    if (destino.filename().empty()) return;
    const auto padre = destino.has_parent_path() ? destino.parent_path() : std::filesystem::path(".");
    limpiar_restos(padre, [&propio](std::string_view nombre) { return dueno_tras_prefijo(nombre, propio); });
}

}  // namespace quendra
