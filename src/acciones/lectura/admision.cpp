#include "acciones/lectura/admision.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "acciones/aplicacion.h"
#include "acciones/bajar/bajada.h"
#include "acciones/bajar/rutas.h"
#include "plataforma/abrir_sin_enlaces.h"
#include "plataforma/rutas.h"
#include "registros/bajada_ficheros.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

// Whether `ruta` is `carpeta` or lies below it, comparing whole components ("/a/bc" is not in "/a/b").
bool debajo(const fs::path& ruta, const fs::path& carpeta) {
    return std::mismatch(carpeta.begin(), carpeta.end(), ruta.begin(), ruta.end()).first == carpeta.end();
}

std::unexpected<std::string> no_existe() { return std::unexpected(std::string(kDocumentoNoExiste)); }

}  // namespace

std::expected<DocumentoLectura, std::string> admitir_documento(std::string_view ruta,
                                                              const AdmisionDocumentos& admision) {
    if (ruta.empty() || ruta.find('\0') != std::string_view::npos) return no_existe();
    const fs::path pedida = fs::path(ruta).lexically_normal();
    // A relative path would be looked for wherever the application happens to run.
    if (!pedida.is_absolute()) return no_existe();
    std::error_code ec;
    const fs::path real = fs::canonical(pedida, ec);
    if (ec || !fs::is_regular_file(real, ec) || ec) return no_existe();

    // Judged by the real path alone: the path asked for could lead elsewhere by the time it is
    // resolved again.
    bool admitida = admision.ambito && admision.ambito(real);
    for (const auto& carpeta : admision.carpetas) {
        if (admitida) break;
        const fs::path propia = fs::canonical(carpeta, ec);
        admitida = !ec && debajo(real, propia);
    }
    if (!admitida && admision.guardado) admitida = admision.guardado(real);
    if (!admitida) return no_existe();

    if (admision.tras_comprobar) admision.tras_comprobar();
    // The real path has no link left in it: one found now was put there after the check.
    auto fd = abrir_lectura_sin_enlaces(real);
    if (!fd) return no_existe();
    DocumentoLectura documento{Descriptor(*fd), real};
    if (!comprobar_documento(documento, UINT64_MAX)) return no_existe();
    return documento;
}

bool guardado_por_la_cola(bajar::ColaBajadas& cola, const fs::path& real) {
    std::vector<bajar::ManejadorBajada> lista;
    {
        const std::lock_guard l(cola.mutex);
        lista = cola.lista;
    }
    for (const auto& h : lista) {
        std::string destino;
        {
            const std::lock_guard l(h->mutex);
            if (h->descartada) continue;
            destino = h->destino;
        }
        std::error_code ec;
        const fs::path base = fs::canonical(destino, ec);
        if (ec || !debajo(real, base)) continue;
        const fs::path relativa = real.lexically_relative(base);
        // The listed names are joined as the worker joins them, without touching the disk.
        const std::lock_guard l(h->mutex);
        for (std::size_t i = 0; i < h->ficheros.size() && i < h->res.size(); ++i) {
            if (h->res[i] != RES_GUARDADO) continue;
            const auto nombre = bajar::unir_ruta_relativa(fs::path(), h->ficheros[i].r);
            if (nombre && *nombre == relativa) return true;
        }
    }
    return false;
}

AdmisionDocumentos admision_documentos(Aplicacion& app) {
    AdmisionDocumentos a;
    a.ambito = app.ambito_ficheros();
    if (auto base = base_temporal()) a.carpetas.push_back(std::move(*base));
    a.guardado = [](const fs::path& real) { return guardado_por_la_cola(bajar::cola_bajadas(), real); };
    return a;
}

}  // namespace quendra
