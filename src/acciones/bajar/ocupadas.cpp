#include "acciones/bajar/ocupadas.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "acciones/bajar/rutas.h"
#include "util/ruta_real.h"

namespace quendra::bajar {

namespace fs = std::filesystem;

namespace {

// As the system resolves it: links in the part that exists followed, the rest as given.
fs::path comparable(const fs::path& ruta) {
    std::error_code ec;
    const auto absoluta = ruta.is_absolute() ? ruta : fs::absolute(ruta, ec);
    if (auto r = ruta_real(absoluta)) return *r;
    return absoluta.lexically_normal();
}

bool terminada(const Bajada& b) { return b.estado == kTerminada || b.estado == kCancelada; }

// Whether a download other than `propia` that has not ended has a file or folder at or below
// `carpeta`: what it has placed there, or will.
bool con_ficheros_ajenos(ColaBajadas& cola, const Bajada& propia, const fs::path& carpeta) {
    struct Vista {
        std::string destino;
        std::vector<std::string> relativas;
    };
    const auto todas = todas_las_bajadas(cola);
    std::vector<Vista> vistas;
    for (const auto& o : todas) {
        if (o.get() == &propia) continue;
        const std::lock_guard l(o->mutex);
        if (terminada(*o) || (o->ficheros.empty() && o->carpetas.empty())) continue;
        Vista v{o->destino, o->carpetas};
        for (const auto& f : o->ficheros) v.relativas.push_back(f.r);
        vistas.push_back(std::move(v));
    }
    for (const auto& v : vistas) {
        const auto base = comparable(v.destino);
        if (dentro_de(base, carpeta)) return true;
        if (!dentro_de(carpeta, base)) continue;
        for (const auto& relativa : v.relativas) {
            const auto partes = partes_ruta_relativa(relativa);
            if (!partes) continue;
            auto ruta = base;
            for (const auto& p : *partes) ruta /= p;
            if (dentro_de(ruta, carpeta)) return true;
        }
    }
    return false;
}

bool ocupada(ColaBajadas& cola, const fs::path& ruta) {
    return std::any_of(cola.carpetas_ocupadas.begin(), cola.carpetas_ocupadas.end(),
                       [&](const fs::path& c) { return dentro_de(ruta, c); });
}

}  // namespace

CarpetaOcupada::CarpetaOcupada(CarpetaOcupada&& o) noexcept : cola_(o.cola_), ruta_(std::move(o.ruta_)) {
    o.cola_ = nullptr;
}

CarpetaOcupada::~CarpetaOcupada() {
    if (cola_ == nullptr) return;
    {
        const std::lock_guard l(cola_->mutex_ocupadas);
        const auto it = std::find(cola_->carpetas_ocupadas.begin(), cola_->carpetas_ocupadas.end(), ruta_);
        if (it != cola_->carpetas_ocupadas.end()) cola_->carpetas_ocupadas.erase(it);
    }
    cola_->ocupadas_libres.notify_all();
}

std::expected<CarpetaOcupada, std::string> CarpetaOcupada::tomar(ColaBajadas& cola, const Bajada& propia,
                                                                 const fs::path& carpeta) {
    CarpetaOcupada r;
    r.ruta_ = comparable(carpeta);
    {
        const std::lock_guard l(cola.mutex_ocupadas);
        for (const auto& c : cola.carpetas_ocupadas) {
            if (dentro_de(r.ruta_, c) || dentro_de(c, r.ruta_)) return std::unexpected(std::string(kCarpetaOcupada));
        }
        cola.carpetas_ocupadas.push_back(r.ruta_);
        r.cola_ = &cola;
    }
    // Taken first: a download that starts placing after this look waits; one placing before it
    // has not ended, and is seen here.
    if (con_ficheros_ajenos(cola, propia, r.ruta_)) return std::unexpected(std::string(kConFicherosAjenos));
    return r;
}

bool esperar_fuera_de_ocupadas(ColaBajadas& cola, const fs::path& ruta, const std::function<bool()>& seguir) {
    {
        // Nothing taken (nearly always): no path to resolve.
        const std::lock_guard l(cola.mutex_ocupadas);
        if (cola.carpetas_ocupadas.empty()) return true;
    }
    const auto r = comparable(ruta);
    std::unique_lock l(cola.mutex_ocupadas);
    while (ocupada(cola, r)) {
        if (!seguir()) return false;
        // Looked at again now and then: a pause, a cancel or the closing ends the wait.
        cola.ocupadas_libres.wait_for(l, std::chrono::milliseconds(100));
    }
    return true;
}

bool en_carpeta_ocupada(ColaBajadas& cola, const fs::path& ruta) {
    const auto r = comparable(ruta);
    const std::lock_guard l(cola.mutex_ocupadas);
    return ocupada(cola, r);
}

}  // namespace quendra::bajar
