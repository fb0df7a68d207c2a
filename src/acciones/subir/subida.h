#pragma once
// The folder upload: the folder picker, the walk, the elements created on the server one at a time
// (name conflicts put to the user in the progress window), then the contents of the created files,
// with progress events throughout. Questions never hold a thread: an answer continues the upload in a
// new task.

#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <variant>

#include "acciones/aplicacion.h"
#include "acciones/subir/estado.h"
#include "acciones/subir/recorrido.h"
#include "red/peticion.h"
#include "registros/lector.h"
#include "registros/servidor_respuestas.h"

namespace quendra {

// Who asks for an upload. A deep link, which any web page can start, may only name the configured
// server; a page in an admitted window may name a server whose origin the permission table admits.
enum class OrigenSubida { pagina, enlace };

// Reads "carpeta", "servidor" and "token"; when one is missing nothing happens. A server that is not
// ours is refused with the text that says so. Otherwise asks for the folder (the picker names the
// destination server) and starts the upload once one is chosen; returns at once.
std::expected<void, std::string> subir_carpeta(Aplicacion& app, const MapaTextos& pares,
                                               OrigenSubida origen = OrigenSubida::pagina);

// Body of `subir_carpeta_cmd`.
std::expected<void, std::string> subir_carpeta_cmd(Aplicacion& app, const MapaTextos& params);

// The deep link "subir": a refusal is shown as a notice (no page waits for it).
void subir_carpeta_enlace(Aplicacion& app, const MapaTextos& pares);

// The title of the folder picker for an upload to `servidor` (an admitted base address).
std::string titulo_elegir_carpeta(const std::string& servidor);

// Points at which a test acts while an upload runs; none is set in the product.
struct GanchosSubida {
    // The walk is about to open a folder it found (see `AlEntrarEnCarpeta`).
    AlEntrarEnCarpeta al_entrar_en_carpeta;
    // A name conflict is about to be put to the user.
    std::function<void()> antes_de_preguntar;
    // A file's content is being read: its first block is in, the rest is still to read.
    std::function<void(const std::filesystem::path& relativa)> durante_lectura;
};

// The upload of `carpeta_local` into the server folder `carpeta`, on the calling task; `servidor` has
// been admitted. Returns when the upload ends or waits for an answer (the answer carries it on).
// Every file that does not reach the server, but those the person chose to leave out, every folder
// the walk could not read, and every folder not created that holds no file, are counted in the end's
// text and in one notice. Left out by choice is a file whose question the person answered "omitir"
// (or whose question was on screen when the window was closed), or one the server answered
// "omitido" to the remembered "omitir" of an answer for all; a conflict with nobody to ask is not.
// Once the application closes (`al_cerrar`), nothing more is asked, created or read, and what is
// left is counted as not uploaded.
void subir_carpeta_tarea(Aplicacion& app, EstadoSubir& estado, const std::filesystem::path& carpeta_local,
                         std::string carpeta, std::string servidor, std::string token, GanchosSubida ganchos = {});

// One element request.
struct Creado {
    std::string clave;
};
struct Omitido {};
struct SinPermiso {};
struct DemasiadoGrande {};
struct Conflicto {};
struct ErrorElemento {};
using ResultadoElemento = std::variant<Creado, Omitido, SinPermiso, DemasiadoGrande, Conflicto, ErrorElemento>;

// POST {servidor}/api/documentos/subir/elemento with the element as JSON; the answer's body, whatever
// its status, decoded. Abandoned once `parada` is requested.
std::expected<RespuestaElemento, std::string> crear_elemento(red::Cliente& cliente, const std::string& servidor,
                                                             const std::string& token,
                                                             const PeticionElemento& peticion,
                                                             std::stop_token parada = {});

// A file element's outcome from the answer (exact, case-sensitive states).
ResultadoElemento resultado_fichero(const std::expected<RespuestaElemento, std::string>& respuesta);

}  // namespace quendra
