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

// A file placed, then moved or deleted before its data reached the disk, is not saved.
constexpr std::string_view kYaNoEsta = "El fichero guardado ya no esta en su sitio";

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
    // Why each file that failed is not saved.
    std::map<std::uint64_t, std::string> fallos;
    std::set<std::vector<std::string>> carpetas;
    for (const auto& [i, p] : lote) {
        const int e = vaciar(destino, p);
        if (ya_no_esta(e)) {
            fallos[i] = std::string(kYaNoEsta);
        } else if (e != 0) {
            fallos[i] = "No se pudo escribir: " + std::string(std::strerror(e));
        }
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
        if (e == 0) continue;
        // The names in that folder may not be on the disk (or it is gone, and they with it): none
        // of its files counts as saved.
        for (const auto& [i, p] : lote) {
            if (p.carpeta.size() >= c.size() && std::equal(c.begin(), c.end(), p.carpeta.begin())) {
                fallos.try_emplace(i, ya_no_esta(e) ? std::string(kYaNoEsta)
                                                    : "No se pudo guardar el fichero: " + std::string(std::strerror(e)));
            }
        }
    }
    const std::lock_guard l(h->mutex);
    for (const auto& [i, p] : lote) {
        h->por_asentar.erase(i);
        const auto fallo = fallos.find(i);
        if (fallo == fallos.end() || i >= h->res.size()) continue;
        h->res[i] = RES_FALLIDO;
        h->errores[i] = fallo->second;
    }
}

}  // namespace quendra::bajar
