#include "acciones/bajar/asiento.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/colocacion.h"
#include "registros/bajada_ficheros.h"

namespace quendra::bajar {

namespace {

// 0, or the error number of the flush; ENOENT (and ENOTDIR) when the file is no longer there.
int vaciar(const std::filesystem::path& destino, const PorAsentar& p) {
    const auto carpeta = abrir_carpeta(destino, p.carpeta, false);
    return carpeta ? vaciar_y_avalar(carpeta->fd, p.nombre, p.marca) : carpeta.error();
}

bool ya_no_esta(int e) { return e == ENOENT || e == ENOTDIR; }

}  // namespace

void asentar_colocados(const ManejadorBajada& h) {
    std::map<std::uint64_t, PorAsentar> lote;
    std::filesystem::path destino;
    {
        const std::lock_guard l(h->mutex);
        lote = h->por_asentar;
        destino = h->destino;
    }
    if (lote.empty()) return;
    // Entries stay in the download while they are flushed: a state save made meanwhile by another
    // worker still calls them pending.
    // The error number, and whether the data (not the name) did not reach the disk.
    std::map<std::uint64_t, std::pair<int, bool>> fallos;
    std::set<std::vector<std::string>> carpetas;
    for (const auto& [i, p] : lote) {
        const int e = vaciar(destino, p);
        if (e != 0 && !ya_no_esta(e)) fallos[i] = {e, true};
        for (std::size_t n = 0; n <= p.carpeta.size(); ++n) {
            carpetas.emplace(p.carpeta.begin(), p.carpeta.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    std::vector<std::vector<std::string>> orden(carpetas.begin(), carpetas.end());
    std::stable_sort(orden.begin(), orden.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& c : orden) {
        const auto carpeta = abrir_carpeta(destino, c, false);
        int e = carpeta ? 0 : carpeta.error();
        if (carpeta && ::fsync(carpeta->fd) != 0 && errno != EINVAL) e = errno;
        if (e == 0 || ya_no_esta(e)) continue;
        // The names in that folder may not be on the disk: none of its files counts as saved.
        for (const auto& [i, p] : lote) {
            if (p.carpeta.size() >= c.size() && std::equal(c.begin(), c.end(), p.carpeta.begin())) {
                fallos.try_emplace(i, e, false);
            }
        }
    }
    const std::lock_guard l(h->mutex);
    for (const auto& [i, p] : lote) {
        h->por_asentar.erase(i);
        const auto fallo = fallos.find(i);
        if (fallo == fallos.end() || i >= h->res.size()) continue;
        h->res[i] = RES_FALLIDO;
        const auto [e, datos] = fallo->second;
        h->errores[i] = (datos ? "No se pudo escribir: " : "No se pudo guardar el fichero: ") + std::string(std::strerror(e));
    }
}

}  // namespace quendra::bajar
