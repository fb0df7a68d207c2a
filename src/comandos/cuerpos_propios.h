#pragma once
// The bodies of the commands that have no operation of their own elsewhere: the version, the drag-out
// cancel, the whole-document OCR status and cancel, and the reading-tool status.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "registros/resultados.h"

namespace quendra {

// The application's version, "0.2.52". Pages cannot reach it: the permission table leaves it out.
std::expected<std::string, std::string> version_cmd();

// Abandons every drag-out still being prepared (adds 1 to the drag-out counter).
std::expected<void, std::string> arrastre_cancelar();

// Asks a running whole-document OCR to stop at its next check; with none running it has no effect,
// because each run clears the request when it starts.
std::expected<void, std::string> ocr_doc_cancelar();

// Whether a whole-document OCR runs, the page it has reached and the pages to do.
std::expected<EstadoOcrDoc, std::string> ocr_doc_estado();

// One row per tool package, in the table's order; `instalada` answers whether a package's tools are
// found (tool discovery provides it).
std::vector<EstadoHerramienta> estado_herramientas(const std::function<bool(std::string_view)>& instalada);

}  // namespace quendra
