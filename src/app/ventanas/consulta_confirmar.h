#pragma once
// The texts a confirmation window is built from: its label, its answer event, the page address with
// the question in its query, and the reading of the page's answer. Qt-free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendra {

// application/x-www-form-urlencoded as browsers write it: ASCII letters, digits and * - . _ kept,
// the space as "+", every other UTF-8 byte as %XX (upper case).
std::string codificar_formulario(const std::vector<std::pair<std::string, std::string>>& pares);

std::string etiqueta_confirmar(std::uint64_t n);  // "confirmar-<n>"
std::string evento_confirmar(std::uint64_t n);    // "confirmar-respuesta-<n>"

// "confirmar.html?" + evento, titulo, texto, si and, only for two buttons, no.
std::string pagina_confirmar(std::uint64_t n, std::string_view titulo, std::string_view texto, std::string_view si,
                             const std::optional<std::string>& no);

// The `acepta` of an answer payload: true only for an object whose `acepta` is the JSON true.
bool leer_acepta(std::string_view carga_json);

// The result of a confirmation from what reached it: an answer (or none, when the window went
// without one). A window with one button always counts as accepted.
bool resultado_confirmar(std::optional<bool> respuesta, bool dos_botones);

}  // namespace quendra
