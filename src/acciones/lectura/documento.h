#pragma once
// A local document opened once for reading. Its checks, its contents and every tool that reads it
// go through this one descriptor, never through its name again, so that the file checked is the file
// read even when the name is made to lead elsewhere meanwhile: the tools inherit the descriptor and
// open it by ruta_documento.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "plataforma/herramienta.h"
#include "util/descriptor.h"

namespace quendra {

struct DocumentoLectura {
    Descriptor fd;
    std::filesystem::path ruta;  // the path it was opened by, for the caller's own use
};

// Opens `ruta` for reading, links followed (the callers' own copies). "el documento no existe" when
// it cannot be opened; what it is gets checked by comprobar_documento.
std::expected<DocumentoLectura, std::string> abrir_documento_lectura(const std::filesystem::path& ruta);

// The document's size when it is a regular file of at most `maximo` bytes: "el documento no existe"
// for anything else (a folder, a pipe), the system's text when it cannot be examined, "el documento
// es demasiado grande".
std::expected<std::uint64_t, std::string> comprobar_documento(const DocumentoLectura& documento,
                                                              std::uint64_t maximo);

// The name a tool started with lugar_llamada reads the document by.
std::string ruta_documento(const DocumentoLectura& documento);

// Where a call's tools run: in the call's working folder, inheriting the document.
LugarHerramienta lugar_llamada(const DocumentoLectura& documento, const std::filesystem::path& carpeta);

// The working folders of zone readings by text and by OCR, and of whole-document OCR: the sweep at
// start knows them by these names.
inline constexpr std::string_view kCarpetaZonasTexto = "quendra-texto";
inline constexpr std::string_view kCarpetaZonasOcr = "quendra-ocr";
inline constexpr std::string_view kCarpetaOcrDoc = "quendra-ocrdoc";

// The name of a call's own working folder under the per-user temporary base: "{prefijo}-{stamp}"
// (sello_nuevo). Not created here.
std::expected<std::filesystem::path, std::string> carpeta_de_llamada(std::string_view prefijo);

}  // namespace quendra
