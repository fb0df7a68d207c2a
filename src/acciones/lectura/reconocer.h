#pragma once
// Zone reading of a server document: the document downloaded into "quendra-lectura/{owner mark}/{id}", its text
// zones read from the PDF's own text and its OCR zones by OCR, every outcome gathered by zone id, and
// the folder gone before the answer.

#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "acciones/aplicacion.h"
#include "acciones/ocr/herramientas_ocr.h"
#include "acciones/servidor_pagina.h"
#include "registros/argumentos.h"
#include "registros/resultados.h"

namespace quendra {

struct EntornoReconocer {
    // Runs the readings on the blocking pool and returns at once; the work may be dropped unrun (the
    // application closing). Empty: runs in place.
    std::function<void(std::function<void()>)> en_bloqueante;
    // Requested when the application closes: the running program ends with it.
    std::stop_token cierre;
    // The largest document read: a larger one is not downloaded past it, and every zone carries
    // "el documento es demasiado grande".
    std::uint64_t limite_descarga = kMaxBytesDocumentoOcr;
    // Judges the server the page names; without it no server is ours.
    AdmisionServidor admitir_servidor;
};

EntornoReconocer entorno_reconocer(Aplicacion& app);

using FinReconocer = std::function<void(std::expected<ResultadoReconocer, std::string>)>;

// 1 to 64 ASCII letters, digits, "-" or "_": it names the working folder.
bool identificador_lectura_valido(std::string_view id);

// The `lectura_reconocer` command: the checks on the calling thread (a server that is not ours is
// refused with nothing sent or made; when every list is past the readers' bound of zones, each zone
// carries "numero de zonas no valido" and nothing is downloaded), then the charge of its arguments to
// the process's bound on waiting calls (kOcupadoEnEspera at once without room), then, in its turn
// among the reading calls (turno_lectura.h) on the blocking pool, the folder, the download and the
// readings. `fin` gets the one answer (dropped uncalled only with the work dropped unrun, before it
// made anything).
void lectura_reconocer(ParamsReconocer p, const EntornoReconocer& entorno, FinReconocer fin);

}  // namespace quendra
