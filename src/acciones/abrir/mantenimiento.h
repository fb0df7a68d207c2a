#pragma once
// The lock upkeep of every third sync pass: renews the locks that are due, gives back the locks of
// documents no longer in use, drops closed documents with nothing left to upload, locks again the
// ones back in use, and sends the queued releases.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "acciones/abrir/estado.h"
#include "acciones/abrir/liberacion.h"
#include "acciones/aplicacion.h"
#include "red/api.h"

namespace quendra {

// What use detection said of one document.
enum class VeredictoUso { EnUso, Indeciso, Cerrado, Desconocido };

struct UsoClasificado {
    DocumentoAbierto copia;  // as the detection left it (signs seen, free since, program)
    VeredictoUso uso = VeredictoUso::Indeciso;
};

// Classifies the copies, in their order; runs on the blocking pool.
using ClasificarDocumentos = std::function<std::vector<UsoClasificado>(std::vector<DocumentoAbierto>)>;

inline constexpr std::chrono::seconds kPlazoRenovacion{3600};
inline constexpr std::chrono::seconds kReintentoRenovacion{60};
// How long after its open a closed document is kept while a saved change fails to go up.
inline constexpr std::chrono::hours kEsperaSubidaCerrado{12};

struct OpcionesMantenimiento {
    // Use detection. Empty: every document counts as undecided, so nothing is released or dropped.
    ClasificarDocumentos clasificar;
    RelojesAbrir relojes;
    std::chrono::milliseconds limite = red::kLimiteBloqueo;
    // Longest wait for the use verdicts: a detection still queued or running then gives nothing this
    // pass. Tests shorten it.
    std::chrono::milliseconds espera_veredictos = std::chrono::seconds(60);
};

// Use detection of one document (the copy is updated with the signs seen).
using ClasificarDocumento = std::function<VeredictoUso(DocumentoAbierto&)>;

// The beacon's question: whether the first listed entry of `clave` is in use or undecided (an
// entry without a copy is undecided). One found closed leaves the list and has its lock queued
// for release, unless a saved change of it still waits to go up. False when nothing is listed.
bool documento_en_uso(EstadoAbrir& estado, const std::string& clave, const ClasificarDocumento& clasificar,
                      const RelojesAbrir& relojes = {});

// The real use detection: the system's probes (who holds the file, window titles, the program's
// process) under the rules, at the monotonic time of `relojes`.
ClasificarDocumento clasificador_del_sistema(const RelojesAbrir& relojes = {});
ClasificarDocumentos clasificador_lista_del_sistema(const RelojesAbrir& relojes = {});

// One upkeep pass, run by the sync loop after the uploads of every third pass.
void pasada_mantenimiento(Aplicacion& app, EstadoAbrir& estado, const OpcionesMantenimiento& opciones);

}  // namespace quendra
