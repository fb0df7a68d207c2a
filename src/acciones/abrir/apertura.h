#pragma once
// Opening a server document: the notice, the lock, the download into this run's session folder,
// the desktop program for its type, "abierto", the sync marker and the list entry (or a read-only
// copy, or an error line). The caller never waits for the open and never learns its outcome.

#include <expected>
#include <string>

#include "acciones/abrir/estado.h"
#include "acciones/abrir/parametros.h"
#include "acciones/aplicacion.h"
#include "registros/lector.h"
#include "util/presupuesto_espera.h"

namespace quendra {

// Who asks for an open. A page in an admitted window may name any server the permission table
// admits for the open command; a deep link, which any web page can start, only the configured one.
enum class OrigenApertura { pagina, enlace };

// Checks the parameters and the server they name, then starts the open as a task. Missing "clave",
// "servidor" or "token" does nothing at all; a server that is not ours is refused with the text
// that says so, and nothing is sent anywhere.
std::expected<void, std::string> abrir_documento(Aplicacion& app, const MapaTextos& params,
                                                 OrigenApertura origen = OrigenApertura::pagina);

// Body of the page command `abrir_documento_cmd`.
std::expected<void, std::string> abrir_documento_cmd(Aplicacion& app, const MapaTextos& params);

// The deep link "abrir": as the command but for the configured server only, and a refusal is shown
// as a notice (no page is waiting).
void abrir_documento_enlace(Aplicacion& app, const MapaTextos& params);

// The open itself; `p.servidor` has already been admitted. It runs on the document's line, after
// whatever of the document is on its way (an upload, a release, an earlier open of it, whose entry
// it then finds and reuses); no thread waits meanwhile. Once closing has started it sends, lists and
// starts nothing more (its download is cut off; a lock request on its way gets its answer, within its
// own limit, so that the release follows it), and gives back a lock it may have been granted; so also
// when the lines take work again after that closing. `cargo`, the open's charge to the bound on
// waiting calls, goes with it.
void abrir_documento_tarea(Aplicacion& app, EstadoAbrir& estado, const ParametrosAbrir& p, CargoEspera cargo = {});

// The "Documento en edición" window, in a task of its own, not waited for.
void lanzar_aviso_en_edicion(Aplicacion& app, const std::string& titulo, const std::string& por);

}  // namespace quendra
