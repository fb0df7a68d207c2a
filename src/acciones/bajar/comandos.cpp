#include "acciones/bajar/comandos.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <set>

#include "acciones/abrir/parametros.h"
#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/ocupadas.h"
#include "acciones/bajar/persistencia.h"
#include "acciones/bajar/rutas.h"
#include "acciones/ultimo_destino.h"
#include "util/presupuesto_espera.h"
#include "registros/bajada_ficheros.h"
#include "util/texto.h"

namespace quendra::bajar {

namespace {

constexpr std::string_view kDestinoNoValido = "destino no valido";
constexpr std::string_view kSinCarpeta = "la carpeta de destino ya no existe";

bool carpeta_existente(const std::string& ruta) {
    std::error_code ec;
    const std::filesystem::path p(ruta);
    return p.is_absolute() && std::filesystem::is_directory(p, ec);
}

std::string texto_error(int e) { return std::error_code(e, std::generic_category()).message(); }

std::size_t caracteres(std::string_view texto) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < texto.size(); ++n) i += leer_punto_codigo(texto, i).longitud;
    return n;
}

// Drops the downloads still listing whose destination's choice has lapsed: nothing of them is on
// the disk, and the page can no longer start them into a folder the person chose. Each is judged
// under its own lock and marked there (so no start slips in), then leaves the list.
void quitar_listando_caducadas(ColaBajadas& cola) {
    const auto todas = todas_las_bajadas(cola);
    const auto ahora = cola.entorno.ahora();
    std::vector<std::string> caducadas;
    for (const auto& h : todas) {
        const std::lock_guard l(h->mutex);
        if (h->estado != kListando || !h->eleccion || UltimoDestino::vigente(*h->eleccion, ahora)) continue;
        h->estado = std::string(kCancelada);
        h->descartada = true;
        caducadas.push_back(h->id);
    }
    if (caducadas.empty()) return;
    const std::lock_guard l(cola.mutex);
    for (const auto& id : caducadas) quitar_bajada_de_lista(cola, id);
}

std::size_t listando(ColaBajadas& cola) {
    const auto todas = todas_las_bajadas(cola);
    std::size_t n = 0;
    for (const auto& h : todas) {
        const std::lock_guard l(h->mutex);
        n += h->estado == kListando;
    }
    return n;
}

// Whether a folder the download lists lies in a folder being packed or removed.
bool en_carpetas_ocupadas(ColaBajadas& cola, const Bajada& b) {
    std::vector<std::filesystem::path> rutas;
    {
        const std::lock_guard l(b.mutex);
        for (const auto& c : b.carpetas) {
            if (auto ruta = unir_ruta_relativa(b.destino, c)) rutas.push_back(std::move(*ruta));
        }
    }
    return std::any_of(rutas.begin(), rutas.end(), [&](const auto& r) { return en_carpeta_ocupada(cola, r); });
}

}  // namespace

std::expected<std::string, std::string> bajada_crear(ColaBajadas& cola, Aplicacion& app, const std::string& destino,
                                                     const std::string& servidor, const std::string& token,
                                                     std::uint64_t bytes_total) {
    const auto eleccion = ultimo_destino().eleccion(destino, std::chrono::steady_clock::now());
    if (!eleccion) return std::unexpected(std::string(kDestinoNoValido));
    if (!carpeta_existente(destino)) return std::unexpected(std::string(kSinCarpeta));
    const auto carpeta = carpeta_bajadas(cola, app);
    if (!carpeta) return std::unexpected(std::string("sin carpeta de datos"));
    // The page's token goes only to a server of ours, as when opening documents.
    auto admitido = servidor_admitido(servidor, servidores_admitidos(app));
    if (!admitido) return std::unexpected(std::move(admitido.error()));
    quitar_listando_caducadas(cola);
    if (listando(cola) >= kMaxBajadasListando) return std::unexpected(std::string(kDemasiadasListando));
    // The download itself, with what it keeps of the page's texts, is charged for its whole life.
    auto cargo = presupuesto_espera().reservar(sizeof(Bajada) + kCosteLlamadaEnEspera + destino.size() +
                                               servidor.size() + token.size());
    if (!cargo) return std::unexpected(std::string(kSinSitioBajadas));
    const auto ahora = cola.entorno.segundos_unix();
    auto h = std::make_shared<Bajada>(nuevo_identificador(cola, ahora, carpeta));
    h->cargo = std::move(*cargo);
    // Measured on the queue's clock, as every later look at it is.
    h->eleccion = cola.entorno.ahora() - (std::chrono::steady_clock::now() - *eleccion);
    h->destino = destino;
    h->servidor = std::move(*admitido);
    h->token = token;
    h->creado = ahora;
    h->bytes_total = bytes_total;
    const std::lock_guard l(cola.mutex);
    cola.lista.push_back(h);
    return h->id;
}

Nada bajada_anadir(ColaBajadas& cola, const std::string& id, const std::vector<FicheroBajada>& ficheros,
                   const std::vector<std::string>& carpetas) {
    quitar_listando_caducadas(cola);
    auto h = buscar_bajada(cola, id);
    if (!h) return std::unexpected(h.error());
    const std::lock_guard l((*h)->mutex);
    auto& b = **h;
    if (b.estado != kListando) return std::unexpected(std::string("la bajada ya no admite mas elementos"));
    // The lists are charged before they grow; with no room the call changes nothing.
    auto cargo = presupuesto_espera().reservar(bytes_lista(ficheros, carpetas));
    if (!cargo) return std::unexpected(std::string(kSinSitioElementos));
    b.cargo.unir(std::move(*cargo));
    b.ficheros.insert(b.ficheros.end(), ficheros.begin(), ficheros.end());
    b.carpetas.insert(b.carpetas.end(), carpetas.begin(), carpetas.end());
    b.res.resize(b.ficheros.size(), RES_PENDIENTE);
    b.trz.resize(b.ficheros.size(), TRZ_PENDIENTE);
    return {};
}

Nada bajada_iniciar(ColaBajadas& cola, Aplicacion& app, const std::string& id, const std::string& politica) {
    quitar_listando_caducadas(cola);
    auto h = buscar_bajada(cola, id);
    if (!h) return std::unexpected(h.error());
    auto& b = **h;
    // Never a folder made inside one being packed or removed (the packing would take it, or leave it
    // half packed). Looked at before the lock is taken: a packing that starts after this look sees
    // this download listing its folders there, and gives up.
    const bool en_ocupadas = en_carpetas_ocupadas(cola, b);
    {
        const std::lock_guard l(b.mutex);
        if (b.estado != kListando) return std::unexpected(std::string("la bajada ya esta iniciada"));
        b.politica = politica_de_nombres(politica);
        if (auto ocupada = ocupada_con_carpetas(b)) return std::unexpected(std::move(*ocupada));
        if (en_ocupadas) return std::unexpected(std::string(kCarpetaOcupada));
        if (!carpeta_existente(b.destino)) return std::unexpected(std::string(kSinCarpeta));
        for (const auto& c : b.carpetas) {
            auto partes = partes_ruta_relativa(c);
            if (!partes) return std::unexpected(partes.error());
            // Made without following links; a top folder made here is on record from now on (the
            // forced save below writes it), one that was there already never is.
            std::optional<CarpetaCreada> creada;
            const auto carpeta = abrir_carpeta(b.destino, *partes, true, &creada);
            if (creada) b.carpetas_creadas.insert_or_assign(creada->nombre, creada->identidad);
            if (!carpeta) return std::unexpected("No se pudo crear la carpeta: " + texto_error(carpeta.error()));
        }
    }
    guardar_lista_bajada(cola, *h);
    activar_bajada(cola, app, *h);
    guardar_estado_bajada(cola, *h, true);
    return {};
}

Nada bajada_pausar(ColaBajadas& cola, const std::string& id) {
    auto h = buscar_bajada(cola, id);
    if (!h) return std::unexpected(h.error());
    (*h)->pausa = true;
    return {};
}

Nada bajada_cancelar(ColaBajadas& cola, Aplicacion& app, const std::string& id) {
    auto h = buscar_bajada(cola, id);
    if (!h) return std::unexpected(h.error());
    (*h)->cancelacion = true;
    if ((*h)->trabajadores == 0) finalizar_bajada(cola, app, *h);
    return {};
}

Nada bajada_reanudar(ColaBajadas& cola, Aplicacion& app, const std::string& id, const std::optional<std::string>& token,
                     const std::optional<std::string>& servidor) {
    auto h = buscar_bajada(cola, id);
    if (!h) return std::unexpected(h.error());
    auto& b = **h;
    const auto admitidos = servidores_admitidos(app);
    std::uint64_t ejecucion = 0;
    {
        // Checks and the start under one hold of the lock: the end of a run cannot slip in between.
        const std::lock_guard l(b.mutex);
        if (b.estado == kActiva) return {};
        if (b.estado != kPausada && b.estado != kSinToken && b.estado != kInterrumpida) {
            return std::unexpected(std::string("esta bajada no se puede reanudar"));
        }
        // The server the run will use, the page's or the stored one (whatever version stored it), is
        // judged before anything is kept: a refused resume changes nothing, and a refused stored
        // server keeps the download stopped, saying why, until the page names one of ours.
        const bool nombrado = servidor && !servidor->empty();
        auto admitido = servidor_admitido(nombrado ? *servidor : b.servidor, admitidos);
        if (!admitido) {
            if (!nombrado) b.error_pausa = admitido.error();
            return std::unexpected(std::move(admitido.error()));
        }
        if (token && !token->empty()) b.token = *token;
        b.servidor = std::move(*admitido);
        if (b.token.empty()) return std::unexpected(std::string("falta el token"));
        if (!carpeta_existente(b.destino)) return std::unexpected(std::string(kSinCarpeta));
        if (b.trabajadores != 0) return std::unexpected(std::string("la bajada aun se esta deteniendo"));
        if (auto ocupada = ocupada_con_carpetas(b)) return std::unexpected(std::move(*ocupada));
        ejecucion = preparar_ejecucion(b);
    }
    lanzar_trabajadores(cola, app, *h, ejecucion);
    return {};
}

Nada bajada_descartar(ColaBajadas& cola, const std::string& id) {
    auto h = buscar_bajada(cola, id);
    if (!h) return std::unexpected(h.error());
    {
        const std::lock_guard l((*h)->mutex);
        if ((*h)->trabajadores != 0) return std::unexpected(std::string("la bajada esta en marcha"));
        (*h)->descartada = true;
    }
    // Its files go from the disk first, so that no state file names a partial file already gone;
    // when that cannot be made sure of, the partial files stay.
    const auto pendientes = parciales_pendientes(cola, *h);
    {
        const std::lock_guard l(cola.mutex);
        quitar_bajada_de_lista(cola, id);
    }
    if (!borrar_ficheros_bajada(cola, *h)) {
        return std::unexpected(std::string("No se pudo guardar el estado de la descarga"));
    }
    borrar_parciales(pendientes);
    return {};
}

std::vector<ResumenBajada> bajada_estado(ColaBajadas& cola) { return resumenes_de_bajadas(cola); }

std::expected<ConflictosBajada, std::string> bajada_resumen(ColaBajadas& cola, const std::string& id) {
    auto h = buscar_bajada(cola, id);
    if (!h) return std::unexpected(h.error());
    const std::lock_guard l((*h)->mutex);
    std::uint64_t conflictos = 0;
    std::uint64_t largas = 0;
    for (const auto& f : (*h)->ficheros) {
        const auto ruta = unir_ruta_relativa((*h)->destino, f.r);
        if (!ruta) continue;
        std::error_code ec;
        if (std::filesystem::exists(*ruta, ec)) ++conflictos;
        if (caracteres(ruta->string()) > 259) ++largas;
    }
    ConflictosBajada r;
    r.conflictos = conflictos;
    r.largas = largas;
    return r;
}

std::expected<std::vector<std::string>, std::string> bajada_trazas(ColaBajadas& cola, const std::string& id) {
    auto h = buscar_bajada(cola, id);
    if (!h) return std::unexpected(h.error());
    const std::lock_guard l((*h)->mutex);
    const auto& b = **h;
    std::vector<std::string> claves;
    for (std::size_t i = 0; i < b.ficheros.size() && claves.size() < 200; ++i) {
        if ((b.res[i] == RES_GUARDADO || b.res[i] == RES_RENOMBRADO) && b.trz[i] == TRZ_PENDIENTE) {
            claves.push_back(b.ficheros[i].c);
        }
    }
    return claves;
}

Nada bajada_trazas_ok(ColaBajadas& cola, const std::string& id, const std::vector<std::string>& claves) {
    auto h = buscar_bajada(cola, id);
    if (!h) return std::unexpected(h.error());
    const std::set<std::string> conjunto(claves.begin(), claves.end());
    bool todo_trazado = true;
    std::string estado;
    {
        const std::lock_guard l((*h)->mutex);
        auto& b = **h;
        for (std::size_t i = 0; i < b.ficheros.size(); ++i) {
            if (conjunto.contains(b.ficheros[i].c)) b.trz[i] = TRZ_CONFIRMADA;
            if ((b.res[i] == RES_GUARDADO || b.res[i] == RES_RENOMBRADO) && b.trz[i] != TRZ_CONFIRMADA) {
                todo_trazado = false;
            }
        }
        estado = b.estado;
    }
    if ((estado == kTerminada || estado == kCancelada) && todo_trazado) {
        {
            const std::lock_guard l(cola.mutex);
            quitar_bajada_de_lista(cola, id);
        }
        borrar_ficheros_bajada(cola, *h);
        return {};
    }
    guardar_estado_bajada(cola, *h, false);
    return {};
}

std::expected<std::uint64_t, std::string> espacio_libre(const std::string& destino) {
    struct statvfs s {};
    if (destino.empty() || ::statvfs(destino.c_str(), &s) != 0) {
        return std::unexpected(std::string("no se pudo leer el espacio libre"));
    }
    // What this user may still write (the root's reserve left out).
    return static_cast<std::uint64_t>(s.f_bavail) * static_cast<std::uint64_t>(s.f_frsize);
}

}  // namespace quendra::bajar
