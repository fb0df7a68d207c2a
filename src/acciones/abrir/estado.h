#pragma once
// The open-documents state: the list of documents opened for editing (and error lines), the queue
// of locks still to be given back, and the small selectors the open, the sync loop and the lock
// upkeep apply to the list. Lives for the whole run; nothing of it is written to disk.
//
// Locks: whoever needs both takes `mutex_documentos` first; the lines' mutex (linea.h) may be taken
// under either, never the other way round. No request, file read or program start runs while any is
// held: callers copy what they need, let go, and look the entry up again. Order between the work on
// one document comes from its line, not from these locks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/abrir/linea.h"
#include "acciones/aplicacion.h"
#include "contexto/patron_url.h"
#include "plataforma/identidad.h"
#include "red/api.h"
#include "registros/eventos.h"

namespace quendra {

using RelojMonotono = std::chrono::steady_clock;
using RelojPared = std::chrono::system_clock;

// What tells one version of a copy from another: a save changes its last-write time (later, or
// earlier when an editor renames over the copy a file it finished before), its size, or the file
// itself (an editor's new file renamed over the copy).
using VersionCopia = VersionFichero;

// A version read or placed too soon after its last write to be told from a later save of the same
// time: sent (or refused with 403), not yet taken for the copy's version. Its SHA-256, so that the
// settled read that follows is sent only if it differs. Empty after an upload without an answer:
// the server may then hold any text sent, so whatever is read next goes up.
struct VersionSinAsentar {
    std::string huella;
    bool aceptada = false;  // the server stored it: a marker may stand for it once it settles
};

// The status of an opened copy whose lock is not held (followed by why, and ")"); it gives way to
// "Abierto" once the lock is.
inline constexpr std::string_view kAbiertoSinBloqueo = "Abierto (sin bloqueo: ";
// The status of a copy whose lock was given back while it stays listed.
inline constexpr const char* kSinUsoLiberado = "Sin uso (liberado; se sube si cambia)";

// One opened document, or one error line (es_error, empty ruta).
struct DocumentoAbierto {
    std::string clave;
    std::string nombre;
    std::string ruta;  // the local copy; empty for an error line
    std::string estado;
    std::string servidor;
    std::string token;
    std::optional<std::uint32_t> pid;
    RelojMonotono::time_point abierto_en{};
    std::optional<RelojMonotono::time_point> libre_desde;
    RelojPared::time_point renovar_en{};
    // The same instant on the monotonic clock: the renewal is due once either clock reaches its own
    // (programar_renovacion). A wall clock set back would hold it back by as much, while the lock
    // runs out on the server; the monotonic clock stands still while the machine sleeps. Never due
    // by this clock until set.
    RelojMonotono::time_point renovar_en_monotono = RelojMonotono::time_point::max();
    // Last-write time of the version the server last accepted (or refused with 403), or that the
    // open placed; with the rest of what identifies that version, when known.
    std::optional<HoraFichero> mtime;
    std::optional<VersionCopia> version;
    // A later version sent while it was not settled: the copy counts as changed until a settled
    // read (sincronizacion.h).
    std::optional<VersionSinAsentar> sin_asentar;
    bool es_error = false;
    bool visto_bloqueado = false;
    bool visto_ventana = false;
    bool bloqueo_activo = false;
    bool editable = false;
    // The server may hold a lock for this document that nobody here knows of: the answer to its
    // lock request came after the limit, or an open of it that failed left its lock to this one.
    // Never renewed; given back like a held lock when the document is let go and at closing (a
    // release of a lock never granted is harmless to the server).
    bool bloqueo_dudoso = false;
    // An upload of this copy got no answer: the server may store it later, over a later version.
    // For the rest of the run no marker stands for any version of the copy.
    bool subida_dudosa = false;
    // Its last upload ended without an answer.
    bool ultima_sin_respuesta = false;
};

// Whether giving the document up must send "liberar".
inline bool retiene_bloqueo(const DocumentoAbierto& d) { return d.bloqueo_activo || d.bloqueo_dudoso; }

struct PendienteLiberar {
    std::string clave;
    std::string servidor;
    std::string token;
    RelojMonotono::time_point encolado{};
    // It was sent and got no answer (why, as the lock exchange says it): the server may still act on
    // it, so a lock taken after it may be lost when it lands.
    std::optional<std::string> sin_respuesta;
};

// A held lock as the renewal and the releases need it.
struct BloqueoTenido {
    std::string clave;
    std::string servidor;
    std::string token;
};

// A document as the server knows it: its key is only unique on its server.
struct IdDocumento {
    std::string servidor;
    std::string clave;
};

struct EstadoAbrir {
    std::mutex mutex_documentos;
    std::vector<DocumentoAbierto> documentos;
    // What this run placed in its session folder, by path, also behind the list's lock: each copy
    // (listed or not) with its document, and each sync marker. A name is taken again only for what it
    // already holds, so that no copy lands on a marker and no marker on a copy.
    std::map<std::string, IdDocumento> copias_colocadas;
    std::set<std::string> marcas_colocadas;
    // Opens that sent their lock request and list nothing yet, behind the list's lock too: the
    // server may have granted them the lock, which closing gives back.
    std::vector<BloqueoTenido> bloqueos_en_apertura;

    // One line of work per document (linea.h).
    LineasDocumentos lineas;

    std::mutex mutex_pendientes;
    std::vector<PendienteLiberar> pendientes;
    // Behind the same lock: releases that once went without an answer and left the queue since (a
    // later send of them was answered). The first may still land and take a lock granted after it,
    // so the next lock request of the document learns of it (quitar_pendiente_liberar) as it would
    // of a queued one. Kept as long as the queued release would have been (kVidaPendiente).
    std::vector<PendienteLiberar> liberaciones_inciertas;

    // This run's session folder: copies of opened documents are written straight into it.
    std::filesystem::path carpeta_sesion;
    // Set by the first open of the run, which starts the sweep of earlier session folders.
    std::atomic<bool> limpieza_iniciada{false};

    // Server origins that a page or a deep link may name besides the configured server's: the
    // remote origins the permission table admits for the open command. Start-up fills it before any
    // open can run; it is only read afterwards.
    std::vector<PatronUrl> origenes_admitidos;

    // Whether the upkeep's last use detection has ended; none before the first. Only the sync loop's
    // task looks at it. A detection that hangs (a display that does not answer) goes on past the pass
    // that stopped waiting for it: no later pass starts another until it ends, so it holds one
    // blocking thread, not one more every pass.
    std::shared_ptr<std::atomic<bool>> deteccion_acabada;

    // Time the open gives the server to answer its lock request; tests shorten it.
    std::chrono::milliseconds limite_bloqueo = red::kLimiteBloqueo;
};

// "<temporary base>/quendra-desktop/docs/<Unix seconds of `inicio`>" (the folder is not created).
std::expected<std::filesystem::path, std::string> carpeta_sesion_para(RelojPared::time_point inicio);

// The page's view of one entry.
DocumentoLista vista_lista(const DocumentoAbierto& d);

// Copy of every entry, taken under the list's lock.
std::vector<DocumentoAbierto> copiar_lista_docs(EstadoAbrir& estado);

// Body of the page command `listar_docs`.
std::expected<std::vector<DocumentoLista>, std::string> listar_docs(EstadoAbrir& estado);

// Emits "docs-actualizados" to every window with the whole list as the page sees it.
void emitir_docs_actualizados(Aplicacion& app, EstadoAbrir& estado);

// Appends an error line of the document `clave` on `servidor` and announces the list.
void anotar_error_documento(Aplicacion& app, EstadoAbrir& estado, const std::string& servidor,
                            const std::string& clave, const std::string& nombre, const std::string& mensaje);

// Whether two server base addresses name the same server: equal once trailing "/" are dropped, as
// every request address drops them.
bool mismo_servidor(std::string_view a, std::string_view b);

// Whether the entry is of the document `clave` on `servidor`. Keys are only unique on their server.
bool es_del_documento(const DocumentoAbierto& d, std::string_view servidor, std::string_view clave);

// What dropping a document's queued releases found.
struct PendienteQuitado {
    // There was one: the server may still hold that lock for us.
    bool habia = false;
    // One of them had been sent without answer (why): it may still land after a new lock.
    std::optional<std::string> sin_respuesta;
};

// Drops every queued release of that document (exact key), and what is remembered of its releases
// that went without an answer; called before any request that takes a lock.
PendienteQuitado quitar_pendiente_liberar(EstadoAbrir& estado, const std::string& servidor, const std::string& clave);

// Removes every entry (error lines included) of the listed documents, keeping the others' order.
// The caller holds the list.
void quitar_docs_por_clave(std::vector<DocumentoAbierto>& documentos, const std::vector<IdDocumento>& quitar);

// The file's last-write time; none when its metadata cannot be read.
std::optional<HoraFichero> fecha_modificacion(const std::filesystem::path& ruta);

// The version the file holds now (links followed, as its reads do); none when its metadata cannot
// be read.
std::optional<VersionCopia> version_copia(const std::filesystem::path& ruta);

// Records `v` as the version the server has (or refused): the copy is no longer pending.
void anotar_version(DocumentoAbierto& d, const VersionCopia& v);

// Whether the copy now at `actual` differs from the version the entry records: another time,
// earlier or later, or, where the entry knows them, another size or file.
bool difiere_de_anotada(const DocumentoAbierto& d, const VersionCopia& actual);

// True when the entry's version is known, the copy is readable and it holds another version, or
// one sent before it settled.
bool cambiado_desde_subida(const DocumentoAbierto& d);

// Whether letting the document go may lose a save: a change waits (cambiado_desde_subida), or its
// copy is there but cannot be looked at, so whether it changed is not known. A copy that is gone
// holds nothing to lose.
bool puede_tener_cambio(const DocumentoAbierto& d);

struct CandidatoSubida {
    std::string clave;
    std::string ruta;
    std::string servidor;
    std::string token;
    VersionCopia nueva{};  // the version seen when the snapshot was taken
};

// What one read of an entry's copy says: a change to send, none, or that the copy is there but
// cannot be looked at. One read, so that a save landing between two reads is never taken for either.
struct CambioCopia {
    std::optional<CandidatoSubida> cambiada;
    bool ilegible = false;
};
// Only for an entry with a copy, not an error line, with a known mtime; none for any other.
CambioCopia leer_cambio(const DocumentoAbierto& d);

// Entries with a copy, not error lines, with a known mtime and changed since (cambiado_desde_subida);
// the caller holds the list.
std::vector<CandidatoSubida> candidatos_subida(const std::vector<DocumentoAbierto>& documentos);

// Sets the entry's next renewal `plazo` after now, as both clocks read it (`pared`, `monotono`).
void programar_renovacion(DocumentoAbierto& d, RelojPared::time_point pared, RelojMonotono::time_point monotono,
                          std::chrono::seconds plazo);

// Entries holding their lock, with a copy, whose renewal is due when the clocks read `pared` and
// `monotono`; the caller holds the list.
std::vector<BloqueoTenido> candidatos_renovar(const std::vector<DocumentoAbierto>& documentos,
                                              RelojPared::time_point pared, RelojMonotono::time_point monotono);
// Full copies of the entries with a local copy; the caller holds the list.
std::vector<DocumentoAbierto> docs_con_ruta(const std::vector<DocumentoAbierto>& documentos);
// Every entry holding its lock, or that may hold one; the caller holds the list.
std::vector<BloqueoTenido> docs_bloqueados(const std::vector<DocumentoAbierto>& documentos);

// An error line as the list keeps it.
DocumentoAbierto linea_error(const std::string& servidor, const std::string& clave, const std::string& nombre,
                             const std::string& mensaje);

}  // namespace quendra
