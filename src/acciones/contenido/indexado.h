#pragma once
// The exchange around the server's full-text index: the settings for this machine, the document's
// text extracted here, the PUT that sends it, and the outcome as a state word and a detail. Two
// entries: the page's contenido_extraer (a server document by its key) and the background indexing
// after each synced upload of an open document.

#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acciones/aplicacion.h"
#include "acciones/contenido/extraccion.h"
#include "acciones/servidor_pagina.h"
#include "red/peticion.h"
#include "registros/argumentos.h"
#include "registros/resultados.h"
#include "registros/servidor_respuestas.h"

namespace quendra {

// Most bytes of a server document downloaded for extraction.
inline constexpr std::uint64_t LIMITE_DESCARGA_CONTENIDO = 419430400;

// What the indexing needs of its surroundings; tests replace the pieces.
struct EntornoContenido {
    // Runs blocking work (the extraction) and returns at once; the work may be dropped unrun.
    std::function<void(std::function<void()>)> en_bloqueante;
    // Starts a background task and returns at once.
    std::function<void(std::function<void()>)> en_tarea;
    LocalizadoresPdftotext pdftotext = localizadores_pdftotext();
    std::uint64_t limite_descarga = LIMITE_DESCARGA_CONTENIDO;
    // Told the key each time a background indexing of it has ended for good.
    std::function<void(const std::string& clave)> al_terminar_indexado;
    // Judges the server a page names in contenido_extraer; without it no server is ours.
    AdmisionServidor admitir_servidor;
    // Closing's stop: an extraction under way ends (pdftotext with it) and answers an error.
    std::stop_token parada;
};

// The pools of the application's runtime and the system's tools.
EntornoContenido entorno_contenido(Aplicacion& app);

// "{servidor sin '/' finales}/api/documentos/contenido.php/api/documentos/{clave}", or, for a
// server address that ends in "/documento.php", that ending replaced by "/contenido.php". The key
// is percent-encoded as one path segment.
std::string url_contenido(std::string_view servidor, std::string_view clave);

// The text or the pages to send.
using ContenidoEnviado = std::variant<std::string, std::vector<std::string>>;

// {"ocr":0,"paginas":[...]} or {"ocr":0,"texto":"..."}.
std::string cuerpo_contenido(const ContenidoEnviado& contenido);

std::expected<ConfigContenido, std::string> pedir_config_contenido(red::Cliente& cliente, std::string_view servidor,
                                                                   std::string_view clave, std::string_view token);

// The server's state word ("guardado" when its answer names none).
std::expected<std::string, std::string> enviar_contenido(red::Cliente& cliente, std::string_view servidor,
                                                         std::string_view clave, std::string_view token,
                                                         const ContenidoEnviado& contenido);

ResultadoContenido resultado_contenido(std::string estado, std::string detalle);

// Settings, extraction on the blocking pool, and the PUT when there is something to send. Never fails.
ResultadoContenido extraer_e_informar(const std::string& ruta, red::Cliente& cliente, const std::string& servidor,
                                      const std::string& clave, const std::string& token, std::string_view nombre,
                                      const EntornoContenido& entorno);

// GET of the document into `destino`, streamed, refused past `limite` bytes.
std::expected<void, std::string> descargar_documento(red::Cliente& cliente, std::string_view servidor,
                                                     std::string_view clave, std::string_view token,
                                                     const std::string& destino,
                                                     std::uint64_t limite = LIMITE_DESCARGA_CONTENIDO);

// The working folder of a key: "quendra-contenido/<owner mark>/<cleaned key>" under the temporary
// base (marca_proceso). Each run works in a folder of its own inside it (so two runs of one key never touch each
// other's files), and the key's folder goes with the last of them.
std::expected<std::string, std::string> carpeta_trabajo_contenido(std::string_view clave);

// The answer of contenido_extraer, given once, from whichever thread ends the work.
using RespuestaContenido = std::function<void(std::expected<ResultadoContenido, std::string>)>;

// The page command. Fails with "clave no valida", the refusal of a server that is not ours (nothing
// is sent), kOcupadoEnEspera when the process's bound on waiting calls has no room for its arguments
// (util/presupuesto_espera.h; charged before the settings request, given back when it ends), the
// settings request's failures and a failure to make the working folder; everything after that is an
// answer. The settings are asked on the calling thread; the download, extraction
// and sending wait for a turn (see turnos.h), holding no thread meanwhile, and then run on a task
// of `entorno` (on the calling thread when a turn is free at once).
void contenido_extraer(ParamsContenido p, const EntornoContenido& entorno, RespuestaContenido responder);
// The same, waiting for the answer on the calling thread.
std::expected<ResultadoContenido, std::string> contenido_extraer(const ParamsContenido& p,
                                                                 const EntornoContenido& entorno);
void contenido_extraer_cmd(Aplicacion& app, ParamsContenido p, RespuestaContenido responder);

// After an accepted upload: indexes a copy of the local file in the background and returns at once.
// While one indexing of the key runs, later calls leave one more run for when it ends (with the
// latest arguments), so a save made meanwhile is indexed too. Each run waits for a turn (see
// turnos.h) before it copies the file.
void indexar_tras_subida(std::string servidor, std::string token, std::string clave, std::string ruta,
                         const EntornoContenido& entorno);

// One background indexing of a local file, turn already held; reports nothing.
void indexar_fichero_local(const std::string& ruta, const std::string& clave, const std::string& servidor,
                           const std::string& token, const EntornoContenido& entorno);

}  // namespace quendra
