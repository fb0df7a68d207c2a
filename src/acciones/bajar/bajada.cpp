#include "acciones/bajar/bajada.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/parcial.h"
#include "acciones/bajar/persistencia.h"
#include "acciones/bajar/rutas.h"
#include "acciones/bajar/trabajador.h"
#include "registros/bajada_ficheros.h"
#include "registros/escritor.h"

namespace quendra::bajar {

namespace {

std::int64_t segundos_sistema() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return s < 0 ? 0 : s;
}

}  // namespace

ColaBajadas::ColaBajadas(EntornoBajadas e) : entorno(std::move(e)) {
    if (!entorno.ahora) entorno.ahora = [] { return RelojMonotono::now(); };
    if (!entorno.segundos_unix) entorno.segundos_unix = segundos_sistema;
}

ColaBajadas& cola_bajadas() {
    static ColaBajadas cola;
    return cola;
}

ColaBajadas::~ColaBajadas() { cerrar_cola(*this); }

std::string politica_de_nombres(std::string_view politica) {
    return politica == "omitir" || politica == "sobrescribir" ? std::string(politica) : std::string("copia");
}

void cerrar_cola(ColaBajadas& cola) {
    {
        const std::lock_guard l(cola.mutex_espera);
        cola.cerrando = true;
    }
    cola.espera.notify_all();
    // Every transfer looks at the flag about every 100 ms, and every retry pause wakes on it: the
    // joins end soon.
    std::vector<ColaBajadas::Hilo> hilos;
    {
        const std::lock_guard l(cola.mutex_hilos);
        hilos.swap(cola.hilos);
    }
    for (auto& h : hilos) h.hilo.join();
}

std::expected<ManejadorBajada, std::string> buscar_bajada(ColaBajadas& cola, std::string_view id) {
    const std::lock_guard l(cola.mutex);
    for (const auto& h : cola.lista) {
        if (h->id == id) return h;
    }
    return std::unexpected(std::string(kNoEncontrada));
}

void quitar_bajada_de_lista(ColaBajadas& cola, std::string_view id) {
    std::erase_if(cola.lista, [&](const ManejadorBajada& h) { return h->id == id; });
}

std::vector<ManejadorBajada> todas_las_bajadas(ColaBajadas& cola) {
    const std::lock_guard l(cola.mutex);
    return cola.lista;
}

ResumenBajada resumen_bajada(const Bajada& b) {
    ResumenBajada r;
    r.id = b.id;
    r.destino = b.destino;
    r.estado = b.estado;
    r.total = b.ficheros.size();
    std::uint64_t hechos = 0;
    std::uint64_t errores = 0;
    for (const auto c : b.res) {
        if (c >= RES_GUARDADO && c <= RES_OMITIDO) ++hechos;
        if (c == RES_FALLIDO) ++errores;
    }
    r.hechos = hechos;
    r.errores = errores;
    r.bytes_total = b.bytes_total;
    r.bytes_hechos = b.bytes_hechos;
    if (!b.error_pausa.empty()) {
        r.primer_error = b.error_pausa;
    } else if (!b.errores.empty()) {
        r.primer_error = b.errores.begin()->second;
    }
    return r;
}

std::vector<ResumenBajada> resumenes_de_bajadas(ColaBajadas& cola) {
    std::vector<ManejadorBajada> copia;
    {
        const std::lock_guard l(cola.mutex);
        copia = cola.lista;
    }
    std::vector<ResumenBajada> r;
    r.reserve(copia.size());
    for (const auto& h : copia) {
        const std::lock_guard l(h->mutex);
        r.push_back(resumen_bajada(*h));
    }
    return r;
}

std::string nuevo_identificador(ColaBajadas& cola, std::int64_t segundos,
                                const std::optional<std::filesystem::path>& carpeta) {
    // The counter starts at 0 in every run: a run started in the same second as an earlier one
    // would give a stored download's identifier again (its files overwritten, its commands taken,
    // its files' marks taken for the new one's). A value already in use is passed over.
    std::string id;
    for (int intento = 0; intento < 10000; ++intento) {
        const auto n = cola.contador.fetch_add(1) % 10000;
        char cifras[8];
        std::snprintf(cifras, sizeof cifras, "%04u", static_cast<unsigned>(n));
        id = std::to_string(segundos) + cifras;
        bool en_uso = false;
        {
            const std::lock_guard l(cola.mutex);
            for (const auto& h : cola.lista) en_uso = en_uso || h->id == id;
        }
        // A name that cannot be looked at may hold a stored download's file: taken, as one that does.
        const auto tomado = [&](const char* fin) {
            std::error_code ec;
            return std::filesystem::exists(*carpeta / (id + fin), ec) || ec;
        };
        en_uso = en_uso || (carpeta && (tomado(".lista.json") || tomado(".estado.json")));
        if (!en_uso) break;
    }
    return id;
}

std::optional<std::string> ocupada_con_carpetas(const Bajada& b) {
    if (b.carpetas_en_uso.empty()) return std::nullopt;
    for (const auto& [nombre, uso] : b.carpetas_en_uso) {
        if (uso == UsoCarpeta::Compresion) return std::string(kComprimiendo);
    }
    return std::string(kBorrandoCarpeta);
}

std::uint64_t preparar_ejecucion(Bajada& b) {
    b.pausa = false;
    b.cancelacion = false;
    b.siguiente = 0;
    b.estado = std::string(kActiva);
    b.error_pausa.clear();
    b.trabajadores = kTrabajadores;
    return ++b.ejecucion;
}

namespace {

// A thread of the queue's own for `trabajo`; false when the queue is closing or no thread can be
// made. Threads whose work has ended are joined here (they are done, so at once).
bool lanzar_hilo(ColaBajadas& cola, std::function<void()> trabajo) {
    const std::lock_guard l(cola.mutex_hilos);
    if (cola.cerrando) return false;
    std::erase_if(cola.hilos, [](ColaBajadas::Hilo& x) {
        if (!x.terminado->load()) return false;
        x.hilo.join();
        return true;
    });
    try {
        cola.hilos.reserve(cola.hilos.size() + 1);
        auto terminado = std::make_shared<std::atomic<bool>>(false);
        std::thread hilo([trabajo = std::move(trabajo), terminado] {
            trabajo();
            terminado->store(true);
        });
        cola.hilos.push_back({std::move(hilo), std::move(terminado)});
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

void lanzar_trabajadores(ColaBajadas& cola, Aplicacion& app, const ManejadorBajada& h, std::uint64_t ejecucion) {
    emitir_progreso_bajada(cola, app, h, true);
    // Each worker blocks on its transfers for as long as they last, on a thread of its own: the
    // runtime's pools stay free for commands, extraction, OCR and the lock upkeep.
    for (unsigned i = 0; i < kTrabajadores; ++i) {
        const bool lanzado =
            lanzar_hilo(cola, [&cola, &app, h, ejecucion] { trabajador_bajada(cola, app, h, ejecucion); });
        // A worker that never started counts itself out here, so the run still ends.
        if (!lanzado) trabajador_terminado(cola, app, h, ejecucion);
    }
}

void activar_bajada(ColaBajadas& cola, Aplicacion& app, const ManejadorBajada& h) {
    std::uint64_t ejecucion = 0;
    {
        const std::lock_guard l(h->mutex);
        ejecucion = preparar_ejecucion(*h);
    }
    lanzar_trabajadores(cola, app, h, ejecucion);
}

namespace {

// Step 2 of the run's end, under the lock.
std::string estado_final(const Bajada& b, bool cancelada) {
    if (cancelada) return std::string(kCancelada);
    if (b.estado == kSinToken) return std::string(kSinToken);
    if (b.pausa) return std::string(kPausada);
    for (const auto c : b.res) {
        if (c == RES_PENDIENTE) return std::string(kInterrumpida);
    }
    return std::string(kTerminada);
}

}  // namespace


namespace {

// The state at the end of a run. A cancelled run's partial files go only once the state that no
// longer names them is on the disk (a failed save leaves them, still on record there).
void guardar_estado_final(ColaBajadas& cola, const ManejadorBajada& h, bool cancelar) {
    const auto pendientes = cancelar ? parciales_pendientes(cola, h) : ParcialesPendientes{};
    if (guardar_estado_bajada(cola, h, true)) borrar_parciales(pendientes);
}

// A run that ended with files not saved says so in a notice too: the page that shows its end may
// be closed, or another page.
void avisar_no_guardados(Aplicacion& app, const ManejadorBajada& h) {
    std::size_t fallidos = 0;
    {
        const std::lock_guard l(h->mutex);
        if (h->estado != kTerminada) return;
        fallidos = static_cast<std::size_t>(std::count(h->res.begin(), h->res.end(), RES_FALLIDO));
    }
    if (fallidos == 0) return;
    const std::string cuantos = std::to_string(fallidos) + (fallidos == 1 ? " fichero" : " ficheros");
    app.mostrar_aviso("Descarga incompleta",
                      (fallidos == 1 ? "No se pudo guardar " : "No se pudieron guardar ") + cuantos + ".", "");
}

}  // namespace

void trabajador_terminado(ColaBajadas& cola, Aplicacion& app, const ManejadorBajada& h, std::uint64_t ejecucion) {
    const bool cancelada = h->cancelacion;
    bool cancelar = false;
    {
        // The count and the state change together: whoever next takes the lock sees either a live
        // run or its final state, never a stopped run still reading "activa".
        const std::lock_guard l(h->mutex);
        if (h->ejecucion != ejecucion) return;  // a newer run counts its own workers
        if (h->trabajadores.fetch_sub(1) != 1) return;
        h->estado = estado_final(*h, cancelada || h->cancelacion);
        cancelar = h->estado == kCancelada;
    }
    guardar_estado_final(cola, h, cancelar);
    emitir_progreso_bajada(cola, app, h, true);
    avisar_no_guardados(app, h);
}

void finalizar_bajada(ColaBajadas& cola, Aplicacion& app, const ManejadorBajada& h) {
    const bool cancelada = h->cancelacion;
    bool cancelar = false;
    {
        const std::lock_guard l(h->mutex);
        if (h->trabajadores != 0) return;  // a run started meanwhile; its last worker ends it
        h->estado = estado_final(*h, cancelada);
        cancelar = h->estado == kCancelada;
    }
    guardar_estado_final(cola, h, cancelar);
    emitir_progreso_bajada(cola, app, h, true);
    avisar_no_guardados(app, h);
}

void emitir_progreso_bajada(ColaBajadas& cola, Aplicacion& app, const ManejadorBajada& h, bool forzar) {
    ResumenBajada r;
    {
        const std::lock_guard l(h->mutex);
        const auto ahora = cola.entorno.ahora();
        if (!forzar && h->ultima_emision && ahora - *h->ultima_emision < std::chrono::milliseconds(500)) return;
        h->ultima_emision = ahora;
        r = resumen_bajada(*h);
    }
    app.emitir("bajada-progreso", a_json(r), std::nullopt);
}

namespace {

// A recorded partial file, known by what its record says it is: an earlier version's record says
// nothing of that, the file's mark does. The one it replaces, while the record names it, too.
void anadir_registrado(std::vector<ParcialPendiente>& rutas, const std::string& marca, const ParcialRegistrado& x) {
    rutas.push_back({x.ruta, x.parcial_id, x.parcial_id.empty() ? marca : std::string()});
    if (!x.anterior_id.empty()) rutas.push_back({x.ruta, x.anterior_id, {}});
}

std::string marca_de_fichero(const std::string& id, std::uint64_t indice) { return id + "/" + std::to_string(indice); }

}  // namespace

ParcialesPendientes parciales_registrados(const std::string& id, const std::string& destino,
                                          const std::map<std::uint64_t, ParcialRegistrado>& parciales) {
    ParcialesPendientes r;
    r.destino = destino;
    for (const auto& [i, x] : parciales) anadir_registrado(r.rutas, marca_de_fichero(id, i), x);
    return r;
}

ParcialesPendientes parciales_pendientes(ColaBajadas& cola, const ManejadorBajada& h) {
    ParcialesPendientes r;
    std::vector<std::pair<std::filesystem::path, std::string>> habituales;  // destination, mark
    {
        const std::lock_guard l(h->mutex);
        r.destino = h->destino;
        for (std::size_t i = 0; i < h->ficheros.size(); ++i) {
            if (h->res[i] != RES_PENDIENTE) continue;
            const std::string marca = marca_de_fichero(h->id, i);
            if (const auto p = h->parciales.find(i); p != h->parciales.end()) {
                anadir_registrado(r.rutas, marca, p->second);
                h->parciales.erase(p);
                continue;
            }
            if (auto destino = unir_ruta_relativa(h->destino, h->ficheros[i].r)) {
                habituales.emplace_back(std::move(*destino), marca);
            }
        }
    }
    if (habituales.empty()) return r;
    // The names a partial file with no record may have taken: the usual one, and those after it
    // while any is there or stands for an entry's name. Another download's partial file under one of
    // them is left alone while a worker writes it or a download has it on record.
    std::set<std::string> ajenos;
    {
        const std::lock_guard l(cola.mutex_parciales);
        ajenos = cola.parciales_en_uso;
    }
    std::vector<ManejadorBajada> otras;
    {
        const std::lock_guard l(cola.mutex);
        otras = cola.lista;
    }
    for (const auto& o : otras) {
        const std::lock_guard l(o->mutex);
        for (const auto& [i, p] : o->parciales) ajenos.insert(p.ruta);
    }
    constexpr unsigned kNombresPorFichero = 16;
    for (auto& [destino, marca] : habituales) {
        for (unsigned n = 1; n <= kNombresPorFichero; ++n) {
            auto ruta = nombre_parcial(destino, n);
            if (!existe_algo(ruta) && !nombre_de_alguna_entrada(cola, ruta)) break;
            if (!ajenos.contains(ruta.string())) r.rutas.push_back({std::move(ruta), {}, marca});
        }
    }
    return r;
}

void borrar_parciales(const ParcialesPendientes& parciales) {
    // A path on record comes from a file on disk: only a partial file inside the destination goes,
    // and only while it is still the very file described.
    for (const auto& r : parciales.rutas) borrar_parcial(parciales.destino, r.ruta, r.identidad, r.marca);
}

}  // namespace quendra::bajar
