#pragma once
// The format readers the extraction dispatcher picks by extension. Archive readers take a path and
// answer a text or a failure text; byte readers take the file's bytes.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/contenido/extraccion.h"

namespace quendra {

// Most bytes read from one part of an Office archive, and from one entry of an EPUB.
inline constexpr std::uint64_t LIMITE_PARTE = 209715200;
inline constexpr std::uint64_t LIMITE_PARTE_EPUB = 67108864;
// Once an EPUB's gathered text passes this, no further chapter is read.
inline constexpr std::size_t LIMITE_ACUMULADO = 33554432;

using TextoOFallo = std::expected<std::string, std::string>;

// Sort key of a numbered part: the number its digits make (0 when none or too large), then the name.
struct ClaveNumerica {
    std::uint64_t numero = 0;
    std::string nombre;
    auto operator<=>(const ClaveNumerica&) const = default;
};
ClaveNumerica clave_numerica(std::string_view nombre);

// Bytes inflated by the last archive reader on this thread (for tests of the bounded work).
std::uint64_t bytes_descomprimidos_ultima_lectura();

// The archive readers. Each part is read up to its own limit (`limite_parte` for Word, there for the
// tests of hostile archives); none is charged for another. A stop request ends the reading between
// parts and inside one; what was read by then is no document's text, and the dispatcher tells so.
TextoOFallo texto_docx(const std::string& ruta, std::uint64_t limite_parte = LIMITE_PARTE, std::stop_token parada = {});
std::expected<std::vector<std::string>, std::string> texto_pptx(const std::string& ruta, std::stop_token parada = {});
ResultadoExtraccion unir_diapositivas(std::vector<std::string> diapositivas);
TextoOFallo texto_xlsx(const std::string& ruta, std::stop_token parada = {});
// The scan of a workbook's text: its shared strings, then each sheet `hojas` gives until none.
std::string texto_libro(std::string_view cadenas_xml, const std::function<std::optional<std::string_view>()>& hojas);
TextoOFallo texto_odf(const std::string& ruta, std::stop_token parada = {});
TextoOFallo texto_epub(const std::string& ruta, std::stop_token parada = {});

std::string texto_html(std::string_view pagina);
ResultadoExtraccion texto_fb2(std::string_view bytes);
ResultadoExtraccion texto_plano(std::string_view bytes);
// The readers of text files read from the file itself, a block at a time: a web page, a FictionBook,
// plain text or RTF (the failure to read it is the system's text). `tamano` is the file's size.
enum class LectorTexto { html, fb2, plano, rtf };
ResultadoExtraccion texto_de_fichero(const std::string& ruta, LectorTexto lector, std::uint64_t tamano,
                                     std::stop_token parada = {});

// A stop request ends pdftotext and its whole process group.
ResultadoExtraccion texto_pdf(const std::string& ruta, const LocalizadoresPdftotext& programas,
                              std::stop_token parada = {});

}  // namespace quendra
