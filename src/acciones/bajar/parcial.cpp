#include "acciones/bajar/parcial.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/colocacion.h"
#include "acciones/bajar/rutas.h"

namespace quendra::bajar {

bool Reclamo::tomar(const std::filesystem::path& ruta) {
    soltar();
    const std::lock_guard l(cola_.mutex_parciales);
    if (!cola_.parciales_en_uso.insert(ruta.string()).second) return false;
    ruta_ = ruta;
    return true;
}

void Reclamo::soltar() {
    if (ruta_.empty()) return;
    const std::lock_guard l(cola_.mutex_parciales);
    cola_.parciales_en_uso.erase(ruta_.string());
    ruta_.clear();
}

namespace {

// Whether another file (of this or any download) has `ruta` on record as its partial file.
bool registrado_por_otro(ColaBajadas& cola, const Bajada& propia, std::uint64_t indice, const std::string& ruta) {
    for (const auto& o : todas_las_bajadas(cola)) {
        const std::lock_guard l(o->mutex);
        for (const auto& [i, p] : o->parciales) {
            if (p.ruta == ruta && !(o.get() == &propia && i == indice)) return true;
        }
    }
    return false;
}

// Whether `ruta` is `entrada` itself or one of its copy names ("stem (n).ext", n from 2), as
// nombre_copia makes them.
bool puede_llamarse(const std::filesystem::path& entrada, const std::filesystem::path& ruta) {
    if (entrada.parent_path() != ruta.parent_path()) return false;
    const std::string e = entrada.filename().string();
    const std::string r = ruta.filename().string();
    if (e == r) return true;
    const auto punto = e.rfind('.');
    const bool con_extension = punto != std::string::npos && punto != 0;
    const std::string antes = (con_extension ? e.substr(0, punto) : e) + " (";
    const std::string despues = ")" + (con_extension ? e.substr(punto) : std::string());
    if (r.size() <= antes.size() + despues.size() || !r.starts_with(antes) || !r.ends_with(despues)) return false;
    const std::string_view n = std::string_view(r).substr(antes.size(), r.size() - antes.size() - despues.size());
    return n.find_first_not_of("0123456789") == std::string_view::npos && n[0] != '0' && (n.size() > 1 || n[0] != '1');
}

// The entries of `b` (locked) whose names end like a partial file's, gathered as far as its list goes.
const std::vector<std::filesystem::path>& rutas_como_parcial(Bajada& b) {
    const auto base = std::filesystem::path(b.destino).lexically_normal();
    for (; b.rutas_como_parcial_vistas < b.ficheros.size(); ++b.rutas_como_parcial_vistas) {
        const auto partes = partes_ruta_relativa(b.ficheros[b.rutas_como_parcial_vistas].r);
        if (!partes || !partes->back().ends_with(kSufijoParcial)) continue;
        auto ruta = base;
        for (const auto& p : *partes) ruta /= p;
        b.rutas_como_parcial.push_back(std::move(ruta));
    }
    return b.rutas_como_parcial;
}

}  // namespace

std::filesystem::path nombre_parcial(const std::filesystem::path& destino, unsigned n) {
    if (n <= 1) return ruta_parcial(destino);
    return destino.parent_path() /
           (destino.filename().string() + "~" + std::to_string(n) + std::string(kSufijoParcial));
}

bool nombre_de_alguna_entrada(ColaBajadas& cola, const std::filesystem::path& ruta) {
    // Copy names keep the extension: only entries whose names end in ".qebpart" can ever be saved
    // under a name that does.
    const std::string nombre = ruta.filename().string();
    if (!nombre.ends_with(kSufijoParcial)) return false;
    const auto normal = ruta.lexically_normal();
    for (const auto& o : todas_las_bajadas(cola)) {
        const std::lock_guard l(o->mutex);
        for (const auto& e : rutas_como_parcial(*o)) {
            if (puede_llamarse(e, normal)) return true;
        }
    }
    return false;
}

bool parcial_en_curso(ColaBajadas& cola, const std::filesystem::path& ruta) {
    const std::string texto = ruta.string();
    if (!texto.ends_with(kSufijoParcial)) return false;
    {
        const std::lock_guard l(cola.mutex_parciales);
        if (cola.parciales_en_uso.contains(texto)) return true;
    }
    for (const auto& o : todas_las_bajadas(cola)) {
        const std::lock_guard l(o->mutex);
        for (const auto& [i, p] : o->parciales) {
            if (p.ruta == texto) return true;
        }
    }
    return false;
}

bool elegir_parcial(ColaBajadas& cola, const Bajada& b, std::uint64_t indice,
                    const std::optional<ParcialRegistrado>& registro, const std::filesystem::path& destino,
                    int carpeta, const std::string& marca, Reclamo& reclamo, std::string& propio) {
    propio.clear();
    if (registro && !nombre_de_alguna_entrada(cola, registro->ruta) && reclamo.tomar(registro->ruta)) {
        const std::string nombre = std::filesystem::path(registro->ruta).filename().string();
        // An earlier version's record says nothing of what the file is: its mark does.
        const std::string por_marca = registro->parcial_id.empty() ? marca : std::string();
        if (parcial_propio(carpeta, nombre, registro->parcial_id, por_marca)) {
            propio = identidad_en(carpeta, nombre).value_or("");
            if (!propio.empty()) return true;
        } else if (!registro->anterior_id.empty() && parcial_propio(carpeta, nombre, registro->anterior_id, {})) {
            // The one this record replaces, still there: this file's own, but not what the record
            // describes.
            propio = identidad_en(carpeta, nombre).value_or("");
            if (!propio.empty()) return false;
        } else if (!existe_en(carpeta, nombre)) {
            return true;
        }
        reclamo.soltar();
    }
    for (unsigned n = 1;; ++n) {
        const auto ruta = nombre_parcial(destino, n);
        if (nombre_de_alguna_entrada(cola, ruta) || !reclamo.tomar(ruta)) continue;
        if (registrado_por_otro(cola, b, indice, ruta.string())) continue;
        const std::string candidato = ruta.filename().string();
        if (!existe_en(carpeta, candidato)) return false;
        // A partial file of this file that no record names (its run ended before writing one):
        // known by its mark alone.
        if (parcial_propio(carpeta, candidato, {}, marca)) {
            propio = identidad_en(carpeta, candidato).value_or("");
            if (!propio.empty()) return false;
        }
    }
}

namespace {

// A new file in the open folder with no name yet; -1 where the file system makes none (errno
// EOPNOTSUPP) or on another failure (errno).
int abrir_sin_nombre(int carpeta) {
    // Named later through its /proc entry: without /proc it could never take a name.
    static const bool con_proc = ::access("/proc/self/fd", X_OK) == 0;
    if (!con_proc) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = ::openat(carpeta, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EISDIR || errno == EINVAL || errno == ENOENT)) errno = EOPNOTSUPP;
    return fd;
}

}  // namespace

std::expected<Descriptor, std::variant<int, std::string>> crear_parcial(
    int carpeta, const std::string& nombre, const std::function<std::expected<void, std::string>(int fd)>& preparar,
    const std::function<void()>& despejar) {
    Descriptor f(abrir_sin_nombre(carpeta));
    if (f.fd >= 0) {
        if (auto r = preparar(f.fd); !r) return std::unexpected(std::move(r.error()));
        despejar();
        const std::string enlace = "/proc/self/fd/" + std::to_string(f.fd);
        if (::linkat(AT_FDCWD, enlace.c_str(), carpeta, nombre.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            return std::unexpected(errno);
        }
        return f;
    }
    if (errno != EOPNOTSUPP) return std::unexpected(errno);
    despejar();
    f.fd = ::openat(carpeta, nombre.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (f.fd < 0) return std::unexpected(errno);
    if (auto r = preparar(f.fd); !r) return std::unexpected(std::move(r.error()));
    return f;
}

void Volcado::empezar(int fd, std::uint64_t desde, std::uint64_t cada) {
    fd_ = fd;
    hecho_ = lanzado_ = esperado_ = asentado_ = static_cast<off_t>(desde);
    cada_ = static_cast<off_t>(std::max<std::uint64_t>(cada, 1));
}

int Volcado::escrito(std::size_t n) {
    hecho_ += static_cast<off_t>(n);
    if (hecho_ - asentado_ >= cada_) return asentar();
    if (hecho_ - lanzado_ < kVentana) return 0;
    if (lanzado_ > esperado_) {
        if (::sync_file_range(fd_, esperado_, lanzado_ - esperado_,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
            return errno;
        }
        esperado_ = lanzado_;
    }
    if (::sync_file_range(fd_, lanzado_, hecho_ - lanzado_, SYNC_FILE_RANGE_WRITE) != 0) return errno;
    lanzado_ = hecho_;
    return 0;
}

int Volcado::asentar() {
    if (::fdatasync(fd_) != 0) return errno;
    asentado_ = esperado_ = lanzado_ = hecho_;
    return 0;
}

int Volcado::terminar() const {
    if (fd_ >= 0 && ::sync_file_range(fd_, lanzado_, 0, SYNC_FILE_RANGE_WRITE) != 0) return errno;
    return 0;
}

}  // namespace quendra::bajar
