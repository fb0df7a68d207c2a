#pragma once
// The sync loop: one task for the whole run that, every tick, uploads each open document saved
// since its last upload and writes the outcome into the document's status text, with a notice for
// some failures.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "acciones/abrir/estado.h"
#include "acciones/abrir/lectura_escritores.h"
#include "acciones/aplicacion.h"
#include "red/peticion.h"

namespace quendra {

// Hands a document whose upload was accepted to the text extraction for the server's index. It runs
// with the list locked, so it must only start background work and return.
using IndexarTrasSubida = std::function<void(const std::string& servidor, const std::string& token,
                                             const std::string& clave, const std::string& ruta)>;

struct OpcionesSincronizacion {
    std::chrono::milliseconds intervalo{1000};
    // The loop ends when this answers false (the runtime stopping); looked at during every sleep.
    std::function<bool()> seguir;
    // Empty until the text extraction exists: then accepted uploads are simply not indexed.
    IndexarTrasSubida indexar;
    // The lock upkeep of every third pass (renewals, use detection, releases); empty until it exists.
    std::function<void()> mantenimiento;
    // When set, no upload starts after this instant and one under way is cut off there (the
    // uploads before closing, which must not hold the exit up).
    std::optional<std::chrono::steady_clock::time_point> fin_subidas;
    // For tests: called after the first block of a file has been read, before the rest.
    std::function<void(const std::filesystem::path&)> durante_lectura;
    // Only a settled read is sent, and only once the copy was left alone for the settling time before
    // it (closing's last upload: no later read would follow one taken in the middle of a save).
    bool solo_asentada = false;
};

// A copy read whole while it did not change: its version (time, size, file) was the same before and
// after the read. Settled when its last-write time was older than the read's start by more than the
// timestamp granularity: a later save cannot then carry the same time.
struct LecturaEstable {
    std::string contenido;
    VersionCopia version{};
    bool asentada = false;
    HoraFichero inicio{};  // the file clock when the read began
    // Its pages sent and its writers asked for right before its content was read: a program that has
    // it open for writing may have paused half way through a write (see TramoLecturas).
    AntesDeLeer antes{};
};

// None when the file cannot be read or changed while it was being read (a save in progress).
std::optional<LecturaEstable> leer_estable(const std::filesystem::path& ruta,
                                           const std::function<void(const std::filesystem::path&)>& durante = {});

// "HH:MM:SS UTC" of the time of day of `t` (00:00:00 UTC before 1970).
std::string texto_hora_utc(RelojPared::time_point t);

// The SHA-256 of a version's content, as VersionSinAsentar keeps it.
std::string huella_contenido(std::string_view contenido);

// What an upload's outcome does to its entry: the new status text and mtime, the notice to show.
struct EfectoSubida {
    bool aceptada = false;  // 2xx: write the marker and hand over to the indexing
    std::optional<std::string> aviso;
};

// The version an upload sent: its read's version, whether the read was settled, and the content's
// SHA-256 (needed only when it was not).
struct VersionSubida {
    VersionCopia version{};
    bool asentada = false;
    std::string huella;
};

// Applies the outcome (an answer, or no answer at all) to the entry, as the table of outcomes says.
// `nueva` is the uploaded version, `ahora` the wall clock. A version the outcome is final for (2xx,
// 403) is recorded when its read was settled; otherwise it is kept as sent but not settled.
EfectoSubida aplicar_resultado_subida(DocumentoAbierto& doc, const red::Resultado& resultado,
                                      const VersionSubida& nueva, RelojPared::time_point ahora);

// How one upload of a listed copy ended.
enum class FinSubida {
    al_dia,         // nothing to send: the server has this version (or refused it with 403 before), or
                    // the copy left the list
    sin_leer,       // not read whole while it stood still (a save under way), or read unsettled where
                    // only a settled read may go: nothing sent
    aceptada,       // 2xx
    rechazada,      // another status (`estado`)
    sin_respuesta,  // no answer: the server may still store it
    sin_tiempo,     // closing's time ran out before it started
};
struct ResultadoSubida {
    FinSubida fin = FinSubida::al_dia;
    std::optional<int> estado;  // the answer's status, when one came
};

// One upload of the listed copy `c`, if it still changed since its last upload, with its outcome
// applied to the entry; the caller holds the document's line.
ResultadoSubida subir_version(Aplicacion& app, EstadoAbrir& estado, red::Cliente& cliente, const CandidatoSubida& c,
                              const OpcionesSincronizacion& opciones);

// The same; false when it ended without an answer (the server may still store it) or closing's time
// ran out before it started.
bool subir_copia(Aplicacion& app, EstadoAbrir& estado, red::Cliente& cliente, const CandidatoSubida& c,
                 const OpcionesSincronizacion& opciones);

// One pass: every candidate uploaded in list order, one after another, each on its document's line;
// a document whose line is busy is passed over until the next pass.
void pasada_subidas(Aplicacion& app, EstadoAbrir& estado, red::Cliente& cliente, const OpcionesSincronizacion& opciones);

// The loop: sleeps one interval, counts the pass, uploads, and every third pass runs the upkeep.
void bucle_sincronizacion(Aplicacion& app, EstadoAbrir& estado, const OpcionesSincronizacion& opciones);

}  // namespace quendra
