#include "acciones/bajar/parcial.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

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
    std::vector<ManejadorBajada> todas;
    {
        const std::lock_guard l(cola.mutex);
        todas = cola.lista;
    }
    for (const auto& o : todas) {
        const std::lock_guard l(o->mutex);
        for (const auto& [i, p] : o->parciales) {
            if (p.ruta == ruta && !(o.get() == &propia && i == indice)) return true;
        }
    }
    return false;
}

}  // namespace

bool elegir_parcial(ColaBajadas& cola, const Bajada& b, std::uint64_t indice,
                    const std::optional<ParcialRegistrado>& registro, const std::filesystem::path& destino,
                    Reclamo& reclamo) {
    if (registro && reclamo.tomar(registro->ruta)) return true;
    const auto carpeta = destino.parent_path();
    const std::string nombre = destino.filename().string();
    for (unsigned n = 1;; ++n) {
        const auto ruta = n == 1 ? ruta_parcial(destino)
                                 : carpeta / (nombre + "~" + std::to_string(n) + std::string(kSufijoParcial));
        if (!reclamo.tomar(ruta)) continue;
        if (!registrado_por_otro(cola, b, indice, ruta.string())) return false;
    }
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
