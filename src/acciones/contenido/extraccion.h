#pragma once
// The single entry of text extraction: one local file, the document's name and the server's settings
// for this machine give one outcome. Plain blocking work (it reads files and may run pdftotext).

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acciones/contenido/marcado.h"
#include "acciones/contenido/pdf.h"
#include "registros/servidor_respuestas.h"

namespace quendra {

// Files larger than this are not read; one of exactly this size is.
inline constexpr std::uint64_t LIMITE_DOCUMENTO = 419430400;
// The most text, in UTF-8 bytes, that one extraction carries (its pages together).
inline constexpr std::size_t LIMITE_TEXTO = 8388608;

struct TextoExtraido {
    std::string texto;  // at most LIMITE_TEXTO bytes, not blank
    bool operator==(const TextoExtraido&) const = default;
};
struct PaginasExtraidas {
    std::vector<std::string> paginas;  // PDF only; together at most LIMITE_TEXTO bytes
    bool operator==(const PaginasExtraidas&) const = default;
};
struct ExtraccionOmitida {
    std::string motivo;
    bool operator==(const ExtraccionOmitida&) const = default;
};
struct SinHerramienta {
    std::string herramienta;  // "pdftotext"
    bool operator==(const SinHerramienta&) const = default;
};
struct SinTexto {
    bool operator==(const SinTexto&) const = default;
};
struct ErrorExtraccion {
    std::string mensaje;
    bool operator==(const ErrorExtraccion&) const = default;
};

using ResultadoExtraccion =
    std::variant<TextoExtraido, PaginasExtraidas, ExtraccionOmitida, SinHerramienta, SinTexto, ErrorExtraccion>;

// The largest prefix of at most `limite` bytes that ends at a character boundary.
std::string_view cortar_en_caracter(std::string_view texto, std::size_t limite);

// The extension of the name's last component (after "/" or "\"), upper-cased by the full Unicode
// rules; empty when there is none (".docx" has none).
std::string extension_mayusculas(std::string_view nombre);

// Whether `ext` (upper-cased) may be indexed: extraction on, not an image type, listed in `filtros`.
bool extension_admitida(const ConfigContenido& config, std::string_view ext);

// The text cut to LIMITE_TEXTO at a character boundary; SinTexto when that is blank.
ResultadoExtraccion resultado_de_texto(std::string texto);

// The failure of an extraction that a stop request ended: what was read by then is not the
// document's text, so nothing of it is given.
inline constexpr std::string_view kExtraccionDetenida = "la extraccion se detuvo al cerrarse la aplicacion";

// Never fails: every failure is an outcome. `pdftotext` says where the PDF tool is looked for.
// `parada` (the application closing) ends the reading within about a second: readers look at it
// between parts and blocks, and pdftotext is ended; the outcome is then kExtraccionDetenida.
ResultadoExtraccion extraer_texto(const std::string& ruta, std::string_view nombre, const ConfigContenido& config,
                                  const LocalizadoresPdftotext& pdftotext = localizadores_pdftotext(),
                                  std::stop_token parada = {});

}  // namespace quendra
