#pragma once
// Whole-document OCR: a server document downloaded into a private working folder and read page by
// page, either as the PDF's own text ("T") or as page images read by Tesseract ("I"). One document at
// a time in the whole process; the page polls the progress and may cancel, which ends the program
// reading the current page and stops before the next one.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "acciones/aplicacion.h"
#include "acciones/contenido/pdf.h"
#include "acciones/ocr/politica_imagemagick.h"
#include "acciones/servidor_pagina.h"
#include "registros/argumentos.h"
#include "registros/resultados.h"

namespace quendra {

inline constexpr std::int64_t kMaxPaginasOcrDoc = 1000;

// What a run needs of its surroundings; tests replace the pieces.
struct EntornoOcrDoc {
    // Runs the reading on the blocking pool and returns at once; the work may be dropped unrun (the
    // application closing). Empty: runs in place.
    std::function<void(std::function<void()>)> en_bloqueante;
    // Requested when the application closes: the running program and the wait end with it.
    std::stop_token cierre;
    LocalizadoresPdftotext pdftotext = localizadores_pdftotext();
    // Judges the server the page names; without it no server is ours.
    AdmisionServidor admitir_servidor;
    // Where each convert run (Ghostscript's rendering included) is ended.
    std::chrono::milliseconds limite_convert = kLimiteImagemagick;
};

EntornoOcrDoc entorno_ocr_doc(Aplicacion& app);

using FinOcrDoc = std::function<void(std::expected<ResultadoOcrDoc, std::string>)>;

// The `ocr_documento` command: checks (a server that is not ours is refused before the busy test,
// with nothing sent), the busy test, the charge of its arguments to the process's bound on waiting
// calls (kOcupadoEnEspera at once without room), then, in its turn among the reading calls
// (turno_lectura.h) on the blocking pool, the working folder, the download and the reading. `fin`
// gets the one answer, from whichever thread ends the run; it is dropped uncalled only when the work
// is dropped unrun, and even then the run stops counting as active.
void ocr_documento(ParamsOcrDoc p, const EntornoOcrDoc& entorno, FinOcrDoc fin);

// The reading of a local document. The cancel request of the shared state is read before each page,
// and once the pages have begun it also ends the program reading the current one, as `cierre` (the
// application closing) does.
std::expected<ResultadoOcrDoc, std::string> ocr_documento_bloqueante(const std::filesystem::path& documento,
                                                                     const std::string& modo,
                                                                     std::optional<std::int64_t> desde,
                                                                     const ConfigOcr& config,
                                                                     const std::filesystem::path& carpeta,
                                                                     const LocalizadoresPdftotext& pdftotext,
                                                                     std::stop_token cierre = {},
                                                                     std::chrono::milliseconds limite_convert =
                                                                         kLimiteImagemagick);

// The frames of an image by convert's "%n" (first line of its output), convert running in `carpeta`,
// the call's folder. A run that fails is its error, and so is an output that names no count above 0.
std::expected<std::int64_t, std::string> paginas_de_imagen(const std::filesystem::path& convert,
                                                           const std::string& entrada,
                                                           const std::optional<std::filesystem::path>& carpeta_gs,
                                                           std::stop_token parada,
                                                           const std::optional<std::filesystem::path>& carpeta,
                                                           std::chrono::milliseconds limite);
// The same, 1 when the run fails too.
std::int64_t contar_paginas_imagen(const std::filesystem::path& convert, const std::string& entrada,
                                   const std::optional<std::filesystem::path>& carpeta_gs, std::stop_token parada = {},
                                   const std::optional<std::filesystem::path>& carpeta = std::nullopt,
                                   std::chrono::milliseconds limite = kLimiteImagemagick);

// "quendra-ocrdoc-{clave}-{owner mark}" (marca_proceso) under the per-user temporary base.
std::expected<std::filesystem::path, std::string> carpeta_trabajo_ocr_doc(std::string_view clave);

}  // namespace quendra
