#pragma once
// The download queue's record and its state machine. One `Bajada` per queued download, shared by
// the queue's list, the command that uses it and its workers; the queue (`ColaBajadas`) holds the
// list behind one lock, the run counter of identifiers, the downloads folder once resolved, and the
// partial files claimed by running workers.
//
// Locks: the list's, each download's own, the partial-file claims', the taken folders', the worker
// threads' and each download's file-write lock are never held two at a time; no request, wait or
// file write runs under the first five.
//
// States: "listando" → "activa" (iniciar / reanudar) → "pausada", "sin_token", "interrumpida",
// "terminada" or "cancelada" when the last worker stops (finalizar). A run is numbered; a run's end
// that finds a newer run started changes nothing, so a resume or a discard racing the last worker
// cannot end in a wrong state.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "acciones/aplicacion.h"
#include "red/peticion.h"
#include "registros/eventos.h"
#include "registros/fichero_bajada.h"
#include "util/presupuesto_espera.h"

namespace quendra::bajar {

inline constexpr std::string_view kListando = "listando";
inline constexpr std::string_view kActiva = "activa";
inline constexpr std::string_view kPausada = "pausada";
inline constexpr std::string_view kSinToken = "sin_token";
inline constexpr std::string_view kInterrumpida = "interrumpida";
inline constexpr std::string_view kTerminada = "terminada";
inline constexpr std::string_view kCancelada = "cancelada";

inline constexpr std::string_view kNoEncontrada = "bajada no encontrada";
// A run may not start while a folder of the download is being packed or removed.
inline constexpr std::string_view kComprimiendo = "la bajada se esta comprimiendo";
inline constexpr std::string_view kBorrandoCarpeta = "la carpeta de la bajada se esta borrando";
inline constexpr unsigned kTrabajadores = 4;

using RelojMonotono = std::chrono::steady_clock;

// A partial file this download wrote, as its first answer described the document: resumed only
// while the server still names the same total and validator (ETag, else Last-Modified).
struct ParcialRegistrado {
    std::string ruta;  // full path of the partial file
    std::uint64_t total = 0;
    std::string validador;
    // The name it is being renamed to, on record just before the rename: a run killed right after
    // the rename finds its file there instead of fetching it again under a copy name.
    std::string colocado{};
    // Bytes of the partial file known to be on the disk: the length its last completed data flush
    // covered, put on record after that flush. A resume trusts no byte beyond it (a power cut may
    // leave the file its full size with zeros where data had not reached the disk).
    std::uint64_t asentado = 0;
    // The file's data was on the disk before `colocado` went on record: the file under that name is
    // whole, whatever its size. A record without it (an earlier version's) only says the file is ours.
    bool vaciado = false;
    // What the partial file was when `colocado` went on record (identidad_en: with its size and
    // last-write time, which an earlier version did not note): a file under that name counts as this
    // download's only while it is still that version (hallazgo.h). Empty in a record of an earlier
    // version: the file there is then never taken for ours.
    std::string colocado_id{};
    // What the partial file is (identidad_en), noted when it was made, before it took its name: only
    // that very file under `ruta` is ever resumed, replaced or removed as this file's. Empty in a
    // record of an earlier version: then only a file carrying this file's mark is.
    std::string parcial_id{};
    // The partial file this one replaces (identidad_en), while it may still be under `ruta`: a run
    // killed between the record and the new file taking the name still knows the old one for its
    // own, to be removed (never resumed: the record describes the new answer).
    std::string anterior_id{};
    bool operator==(const ParcialRegistrado&) const = default;
};

// A file placed under its final name whose data is not yet known to be on the disk. Until a pass
// flushes it and its folders (asentar_colocados, just before a state save), the state file still
// calls it pending, with its partial file's record, so that a restart after a power cut recognises
// it when it is whole and fetches it again when it is not.
struct PorAsentar {
    std::vector<std::string> carpeta;  // the folder's parts below the destination
    std::string nombre;
    std::uint64_t bytes = 0;  // its part of `bytes_hechos`
    std::optional<ParcialRegistrado> registro{};
    // Its mark ("<download id>/<file index>"), to vouch for the version it was placed with once its
    // data is on the disk; empty when it carries none.
    std::string marca{};
};

// What is being done to a folder of a download's destination (packing, or clean-up).
enum class UsoCarpeta { Compresion, Limpieza };

struct Bajada {
    explicit Bajada(std::string identificador) : id(std::move(identificador)) {}
    Bajada(const Bajada&) = delete;
    Bajada& operator=(const Bajada&) = delete;

    const std::string id;

    // --- behind `mutex` ---
    mutable std::mutex mutex;
    std::string destino;
    std::string servidor;
    std::string token;  // memory only
    std::string politica = "copia";
    std::string estado = std::string(kListando);
    std::vector<FicheroBajada> ficheros;
    std::vector<std::string> carpetas;
    std::vector<std::uint8_t> res;
    std::vector<std::uint8_t> trz;
    std::map<std::uint64_t, std::string> errores;
    std::int64_t creado = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t bytes_hechos = 0;
    // The part of `bytes_hechos` that belongs to transfers under way: the state file leaves it out,
    // so a resume that counts its partial file again does not count it twice.
    std::uint64_t bytes_en_curso = 0;
    std::optional<RelojMonotono::time_point> ultimo_guardado;
    std::optional<RelojMonotono::time_point> ultima_emision;
    std::map<std::uint64_t, ParcialRegistrado> parciales;  // by file index
    std::map<std::uint64_t, PorAsentar> por_asentar;        // by file index
    // The names below the destination ("a/b.txt", as cleaned) that an entry of this download has
    // taken or is about to take, with its index: another entry whose name cleans alike is placed as
    // under "copia" (the name policy is the person's choice about their files, never about one this
    // download saved). Filled, the first time it is needed, with the files saved under their own name.
    std::map<std::string, std::uint64_t> nombres_propios;
    bool nombres_propios_leidos = false;
    // Where the entries whose names end like a partial file's would be saved (destination joined
    // with the cleaned path), gathered from the first `rutas_como_parcial_vistas` entries: no partial
    // file takes such a name, nor a copy name of one (parcial.h).
    std::vector<std::filesystem::path> rutas_como_parcial;
    std::size_t rutas_como_parcial_vistas = 0;
    // Top folders of the destination that this download made (they did not exist before), by name,
    // with what each was when made (identidad_en): the only ones packing and clean-up may move or
    // remove, and only while the folder under that name is still that one. No identity (a state
    // file of an earlier version): never.
    std::map<std::string, std::string> carpetas_creadas;
    // Those of them being packed or removed now: meanwhile no run starts (its workers would save
    // files into a folder about to go, recorded as saved), and no other packing or clean-up takes
    // the same folder.
    std::map<std::string, UsoCarpeta> carpetas_en_uso;
    // Why the run paused itself (the disk is full), or why it may not run (its stored server is not
    // one of ours), apart from the files' errors; cleared when the download runs again.
    std::string error_pausa;
    std::uint64_t ejecucion = 0;       // number of the current run
    std::uint64_t version_estado = 0;  // numbers the state snapshots taken for the file
    bool descartada = false;           // removed: nothing may write its files again
    // What its lists (and it) hold in memory, charged to the process's bound for as long as it lives
    // (util/presupuesto_espera.h): any number of downloads and files stays within it.
    ReservaEspera cargo;
    // When its destination was chosen (a "listando" download made in this run): once that choice has
    // lapsed, a download still listing is dropped.
    std::optional<RelojMonotono::time_point> eleccion;

    // --- outside the lock ---
    std::atomic<std::uint64_t> siguiente{0};
    std::atomic<std::uint32_t> trabajadores{0};
    std::atomic<bool> pausa{false};
    std::atomic<bool> cancelacion{false};

    // Serialises the writes of this download's two files: a snapshot older than the last one
    // written is dropped, so a slow writer never puts an older state over a newer one.
    std::mutex mutex_ficheros;
    std::uint64_t version_escrita = 0;
    // Files whose partial-file record a state file on the disk may still hold (one written without
    // waiting for its rename may yet be lost to a power cut, leaving the one before it).
    std::set<std::uint64_t> parciales_escritos;
};

using ManejadorBajada = std::shared_ptr<Bajada>;

// What a download's lists hold in memory (its files with their result and trace, its folders): what
// they are charged to the process's bound.
inline std::size_t bytes_lista(const std::vector<FicheroBajada>& ficheros, const std::vector<std::string>& carpetas) {
    std::size_t n = 0;
    for (const auto& f : ficheros) n += sizeof(FicheroBajada) + 2 + f.c.size() + f.r.size();
    for (const auto& c : carpetas) n += sizeof(std::string) + c.size();
    return n;
}

// What the queue takes from its surroundings; tests replace the clocks and the retry pause.
struct EntornoBajadas {
    std::function<RelojMonotono::time_point()> ahora = [] { return RelojMonotono::now(); };
    // Unix seconds (0 before 1970).
    std::function<std::int64_t()> segundos_unix;
    // The pause before a retry; empty: wait on the queue (ends early when the queue closes).
    std::function<void(std::chrono::seconds)> esperar;
    // Connect and stall limits of every file request: a stalled server cannot hold a worker.
    red::Limites limites{};
    // Mark partial files with the download and file they belong to (an extended attribute); off,
    // or where the file system keeps none, each rename is put on record first instead.
    bool marcar_parciales = true;
    // Bytes written to a partial file between two flushes of its data (each puts the flushed length
    // on record: what a resume after a power cut may trust). Fewer flushes cost a longer stretch
    // fetched again after a cut; more cost time on a long transfer.
    std::uint64_t bytes_por_asiento = std::uint64_t{64} << 20;
    // Told each named step as it is reached: a partial file's start ("parcial:borrar",
    // "parcial:anotado", "parcial:creado"), each piece written to it ("parcial:trozo"), a
    // write-back window started ("parcial:ventana"), its data flushed and the length on record
    // ("parcial:asentado"), its data flushed before the rename ("parcial:vaciado"), the name it is
    // about to take on record ("colocado:anotado"), the finished file in place ("colocado"), a packing's archive in place ("zip:colocado"), a clean-up about to
    // remove ("limpieza:borrar").
    // Tests end the process or hold the work there; empty: nothing.
    std::function<void(std::string_view paso)> paso;
};

struct ColaBajadas {
    explicit ColaBajadas(EntornoBajadas e = {});
    ColaBajadas(const ColaBajadas&) = delete;
    ColaBajadas& operator=(const ColaBajadas&) = delete;

    EntornoBajadas entorno;

    std::mutex mutex;  // the list
    std::vector<ManejadorBajada> lista;
    std::atomic<std::uint32_t> contador{0};

    // The downloads folder, once resolved in this run.
    std::mutex mutex_carpeta;
    std::optional<std::filesystem::path> carpeta;

    // Partial files being written by some worker now.
    std::mutex mutex_parciales;
    std::set<std::string> parciales_en_uso;

    // Folders of destinations being packed or removed now, as the system resolves them (ocupadas.h).
    std::mutex mutex_ocupadas;
    std::condition_variable ocupadas_libres;
    std::vector<std::filesystem::path> carpetas_ocupadas;

    // Closing: workers stop as for a pause, without touching the state, and retry pauses end.
    std::atomic<bool> cerrando{false};
    std::mutex mutex_espera;
    std::condition_variable espera;

    // The workers run on threads of the queue's own, one per worker, so that a transfer never holds
    // a thread of the runtime's pools however long it lasts. Closing joins them.
    struct Hilo {
        std::thread hilo;
        std::shared_ptr<std::atomic<bool>> terminado;
    };
    std::mutex mutex_hilos;
    std::vector<Hilo> hilos;

    ~ColaBajadas();
};

// The process's queue.
ColaBajadas& cola_bajadas();

// The name policy a download runs with: "omitir" and "sobrescribir" only as the person chose them;
// any other text (missing or unknown, in a request or in a stored list) is "copia", which neither
// replaces nor leaves out a file nobody chose to.
std::string politica_de_nombres(std::string_view politica);

// Ends every worker and retry pause (the application is closing) and returns once every worker's
// thread has ended. The next start reloads unfinished downloads as interrupted.
void cerrar_cola(ColaBajadas& cola);

std::expected<ManejadorBajada, std::string> buscar_bajada(ColaBajadas& cola, std::string_view id);
// Every entry with that identifier leaves the list; the caller holds the list's lock.
void quitar_bajada_de_lista(ColaBajadas& cola, std::string_view id);
// The list as it is now, taken under its lock, so each download can then be locked on its own.
std::vector<ManejadorBajada> todas_las_bajadas(ColaBajadas& cola);

// From a locked download.
ResumenBajada resumen_bajada(const Bajada& b);
std::vector<ResumenBajada> resumenes_de_bajadas(ColaBajadas& cola);

// The identifier of a download created at `segundos`: the seconds, then the run's counter modulo
// 10000 in four digits; never one a download in the list, or a file in `carpeta` (the downloads'
// folder), has already.
std::string nuevo_identificador(ColaBajadas& cola, std::int64_t segundos,
                                const std::optional<std::filesystem::path>& carpeta);

// Why no run of a download (whose lock the caller holds) may start now: one of its folders is being
// packed or removed. None when one may.
std::optional<std::string> ocupada_con_carpetas(const Bajada& b);

// Starts a run on a download whose lock the caller holds: flags cleared, "activa", four workers
// counted, a new run number (answered). Then lanzar_trabajadores, after the lock is released.
std::uint64_t preparar_ejecucion(Bajada& b);
void lanzar_trabajadores(ColaBajadas& cola, Aplicacion& app, const ManejadorBajada& h, std::uint64_t ejecucion);
// Both, for a download whose lock is not held.
void activar_bajada(ColaBajadas& cola, Aplicacion& app, const ManejadorBajada& h);

// A worker of run `ejecucion` stops; the last one ends the run (finalizar_bajada).
void trabajador_terminado(ColaBajadas& cola, Aplicacion& app, const ManejadorBajada& h, std::uint64_t ejecucion);

// Ends a run: picks the state (cancelled, no token, paused, finished or interrupted), deletes the
// partial files of pending files when cancelled, saves the state (forced) and emits (forced).
void finalizar_bajada(ColaBajadas& cola, Aplicacion& app, const ManejadorBajada& h);

// "bajada-progreso" with the download's summary; unforced ones closer than 500 ms to the previous
// emission are dropped.
void emitir_progreso_bajada(ColaBajadas& cola, Aplicacion& app, const ManejadorBajada& h, bool forzar);

// The partial files of the download's pending files, for a cancel or a discard: recorded ones, known
// by what the record says they are, and the names a partial file of a file with no record may have
// taken, when nobody else has them in use or on record, known by the file's mark. Taken under
// the lock; deleted after, and only those inside the destination whose names end in ".qebpart" and
// that are still the very file described (another entry's saved file under such a name stays).
struct ParcialPendiente {
    std::filesystem::path ruta;
    std::string identidad;  // identidad_en when it was made; empty: known by its mark
    std::string marca;      // its mark ("<download id>/<file index>"); empty: known by identity
};
struct ParcialesPendientes {
    std::filesystem::path destino;
    std::vector<ParcialPendiente> rutas;
};
ParcialesPendientes parciales_pendientes(ColaBajadas& cola, const ManejadorBajada& h);
void borrar_parciales(const ParcialesPendientes& parciales);
// The partial files on record in `parciales` of the download `id` into `destino`, as
// parciales_pendientes describes them: those of failed files, when the download leaves for good
// and nothing could resume them any more.
ParcialesPendientes parciales_registrados(const std::string& id, const std::string& destino,
                                          const std::map<std::uint64_t, ParcialRegistrado>& parciales);

}  // namespace quendra::bajar
