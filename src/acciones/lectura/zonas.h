#pragma once
// Zone text: the words inside rectangles of PDF pages, read from the PDF's own text layer with
// pdftotext, one run per zone, cropped when the zone has a rectangle. One result per zone; a zone's
// failure is its own and never stops the others.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/herramienta.h"
#include "registros/argumentos.h"
#include "registros/resultados.h"

namespace quendra {

struct DocumentoLectura;

// Limits of one call, and the failures that name them (the OCR of zones answers the same).
inline constexpr std::uint64_t kMaxBytesDocumentoZonas = 419430400;
inline constexpr std::string_view kDocumentoNoExiste = "el documento no existe";
inline constexpr std::string_view kDocumentoDemasiadoGrande = "el documento es demasiado grande";
inline constexpr std::size_t kMaxZonas = 400;
inline constexpr std::string_view kNumeroZonasNoValido = "numero de zonas no valido";

// A zone's rectangle, in pixels of the page at 300 dpi; `w` and `h` above 0.
struct AreaZona {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
    bool operator==(const AreaZona&) const = default;
};

// "[T]<w>x<h>+<x>+<y>", dots ignored inside the numbers ("T1.200x300+10+20" is 1200 wide). None when
// it does not read or has no area.
std::optional<AreaZona> parsear_area(std::string_view area);

// The rectangle as ImageMagick geometry, written from the numbers ("1200x300+10+20"), never the
// page's own text: a tool that reads "1.200" its own way would crop something else.
std::string geometria(const AreaZona& area);

// A PDF's page count, or why it is not known.
using CuentaPaginas = std::expected<std::int64_t, std::string>;

// The count in pdfinfo's output: the last line that begins with "Pages:" (the fields before it hold
// the document's own texts), a whole number above 0; none otherwise.
std::optional<std::int64_t> paginas_de_pdfinfo(std::string_view salida);

// The page count of the PDF `documento` names (a path pdfinfo opens: the call's inherited
// descriptor, or a file of the call's folder), pdfinfo running where `lugar` says under the runner's
// time and memory limits. A PDF may keep its page objects, and its page tree, in compressed streams,
// where no scan of its bytes finds them: the count is the reader's. When it cannot be had: "no se
// sabe cuantas paginas tiene el documento: " and why (no pdfinfo, its failure, or no count in what
// it said).
CuentaPaginas contar_paginas_pdf(const std::string& documento, const LugarHerramienta& lugar,
                                 std::stop_token parada = {});

// What a reading call needs of its document's first bytes: they tell its format.
struct ExamenDocumento {
    std::string inicio;  // at most kBytesInicioDocumento
    bool es_pdf = false;
};
inline constexpr std::size_t kBytesInicioDocumento = 64;
std::expected<ExamenDocumento, std::string> examinar_documento(const DocumentoLectura& documento);

// The page a zone reads in a document of `total` pages: 99999 and 100000 up are the last; 99902 to
// 99998 count back from the end (total - (100000 - pagina)); 1 to 99901 that page; 0 and below page
// 1. A page the document does not have is never another one: the zone is told it is not there
// ("el documento tiene 5 paginas y la zona pide la pagina 40"); nor is any page read when the count
// is unknown (its text).
std::expected<std::int64_t, std::string> pagina_de_zona(std::int64_t pagina, const CuentaPaginas& total);

// The pages a text zone reads: as pagina_de_zona, except that -1 reads every page.
struct RangoPaginas {
    std::int64_t primera = 1;
    std::int64_t ultima = 1;
    bool operator==(const RangoPaginas&) const = default;
};
std::expected<RangoPaginas, std::string> paginas_de_zona_texto(std::int64_t pagina, const CuentaPaginas& total);

// A path handed to a program as an argument: one that starts with "-" would be read as an option, so
// it becomes "./…".
std::string ruta_como_argumento(const std::string& ruta);

// The work of `lectura_texto_zonas` on the calling thread: the list of results, or the failure of the
// whole call ("el documento no existe", "el documento es demasiado grande", "numero de zonas no
// valido", "solo se leen PDF", or the system's text). pdfinfo and pdftotext read the open document, in a
// working folder of the call's own that is gone when it returns. A stop request ends the pdftotext
// run under way (the application closing); the zones not yet read then fail the same way.
std::expected<std::vector<TextoZona>, std::string> texto_zonas(const DocumentoLectura& documento,
                                                                const std::vector<ZonaLectura>& zonas,
                                                                std::stop_token parada = {});
// The same for a document of our own, opened here by its path.
std::expected<std::vector<TextoZona>, std::string> texto_zonas(const std::string& ruta,
                                                                const std::vector<ZonaLectura>& zonas,
                                                                std::stop_token parada = {});

}  // namespace quendra
