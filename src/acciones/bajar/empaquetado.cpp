/*
 * Verifies and then undoes a packing. HuellaSha256 wraps OpenSSL's EVP interface to hash a file in
 * pieces. cambiado_tras_leer walks the recorded entries for a file whose read may be torn.
 * quitar_lo_empaquetado deletes entries last to first, each only while it still matches what was
 * read. Both reach an entry's folder through carpeta_de, which opens destino, then temporal, then
 * every part of the entry except the last.
 */
#include "acciones/bajar/empaquetado.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "acciones/bajar/carpetas.h"
#include "util/descriptor.h"

namespace quendra::bajar {

namespace {

// Still the version read into the archive. One read before its version settled may have been
// written since within the same timestamp: it must also still hold the very bytes read.
bool sigue_lo_leido(int carpeta, const std::string& nombre, const Empaquetado& e) {
    const auto ahora = version_en(carpeta, nombre.c_str());
    if (!ahora || *ahora != e.version) return false;
    // Once the version has settled, a matching version alone proves the bytes are unchanged, so no
    // second read is needed.
    if (version_asentada(e.version, e.leido_en)) return true;
    // A read that had not settled and kept no digest cannot be confirmed, so it counts as changed.
    if (e.huella.empty()) return false;
    // O_NOFOLLOW means a link swapped in under the name is not read. O_NONBLOCK keeps the open
    // from hanging on a FIFO.
    const Descriptor d(::openat(carpeta, nombre.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (d.fd < 0) return false;
    HuellaSha256 h;
    char bloque[65536];
    for (;;) {
        const ssize_t n = ::read(d.fd, bloque, sizeof bloque);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        h.anadir(bloque, static_cast<std::size_t>(n));
    }
    // The version is checked again on the open descriptor after reading, so a write during this
    // second read also shows. The digests are compared as raw bytes.
    return version_en(d.fd, "") == e.version && h.terminar() == e.huella;
}

}  // namespace

HuellaSha256::HuellaSha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    // If allocation or initialisation fails, bien_ stays false, every later anadir does nothing
    // and terminar returns empty.
    bien_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

void HuellaSha256::anadir(const void* datos, std::size_t n) {
    bien_ = bien_ && EVP_DigestUpdate(ctx_.get(), datos, n) == 1;
}

std::string HuellaSha256::terminar() {
    unsigned char resumen[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    if (!bien_ || EVP_DigestFinal_ex(ctx_.get(), resumen, &largo) != 1) return {};
    // After a successful finish bien_ is cleared, so calling terminar a second time returns empty.
    bien_ = false;
    return std::string(reinterpret_cast<const char*>(resumen), largo);
}

std::expected<Descriptor, int> carpeta_de(const std::filesystem::path& destino, const std::string& temporal,
                                          const Empaquetado& e) {
    std::vector<std::string> carpeta{temporal};
    // Every part but the last is taken, so partes must not be empty; both callers skip empty
    // entries first. For example, partes {"a","b","c.txt"} opens temporal/a/b.
    carpeta.insert(carpeta.end(), e.partes.begin(), e.partes.end() - 1);
    return abrir_carpeta(destino, carpeta, false);
}

std::optional<std::string> cambiado_tras_leer(const std::filesystem::path& destino, const std::string& temporal,
                                              const std::vector<std::shared_ptr<Empaquetado>>& entradas) {
    for (const auto& e : entradas) {
        // Folders and settled reads are skipped. An entry never read (leido false) fails the next
        // test and is reported.
        if (e->carpeta || e->partes.empty() || (e->leido && version_asentada(e->version, e->leido_en))) continue;
        const auto carpeta = carpeta_de(destino, temporal, *e);
        if (e->leido && carpeta && sigue_lo_leido(carpeta->fd, e->partes.back(), *e)) continue;
        std::string nombre;
        // The parts are joined with "/", so {"a","b.txt"} is reported as "a/b.txt".
        for (const auto& p : e->partes) nombre += (nombre.empty() ? "" : "/") + p;
        return nombre;
    }
    return std::nullopt;
}

void quitar_lo_empaquetado(const std::filesystem::path& destino, const std::string& temporal,
                           const std::vector<std::shared_ptr<Empaquetado>>& entradas) {
    // Entries come each folder before its contents: backwards, a folder comes after them.
    for (auto it = entradas.rbegin(); it != entradas.rend(); ++it) {
        const Empaquetado& e = **it;
        if (e.partes.empty()) continue;
        const auto abierta = carpeta_de(destino, temporal, e);
        // A folder that can no longer be entered, because it is gone or replaced by a link, leaves
        // its entry in place.
        if (!abierta) continue;
        const std::string& nombre = e.partes.back();
        if (e.carpeta) {
            // Only once empty: whatever came into it since stays, and so does the folder.
            ::unlinkat(abierta->fd, nombre.c_str(), AT_REMOVEDIR);
        } else if (e.leido && sigue_lo_leido(abierta->fd, nombre, e)) {
            ::unlinkat(abierta->fd, nombre.c_str(), 0);
        }
    }
    // Last comes the packed folder under destino; AT_REMOVEDIR removes it only if it is empty.
    if (const auto d = abrir_carpeta(destino, {}, false)) ::unlinkat(d->fd, temporal.c_str(), AT_REMOVEDIR);
}

}  // namespace quendra::bajar
