#pragma once
// What zone OCR and whole-document OCR share around the command lines: the settings of a ConfigOcr
// with their defaults (and the page's values refused where they would pick a path or a program
// option), the tools found for them, the document read within its limit, one page image made by
// ImageMagick and one image read by Tesseract.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/ocr/politica_imagemagick.h"
#include "plataforma/herramienta.h"
#include "registros/argumentos.h"

namespace quendra {

// The largest document read, as for zone text.
inline constexpr std::uint64_t kMaxBytesDocumentoOcr = 419430400;

struct AjustesOcr {
    std::uint32_t dpi = 300;
    std::string idiomas;                   // Tesseract's "-l" value
    std::string ext;                       // lower case: png, tiff, jpeg, ...
    std::vector<std::string> previos;      // img_ocr, split
    std::vector<std::string> posteriores;  // param_ocr, split
    std::string compresion;
    bool extender_area = false;
    std::string tesseract_ver;
    std::string imagemagick_ver;
};

// The settings with their defaults. Refused: a dpi outside kDensidadMinima to kDensidadMaxima
// (Ghostscript renders the page at it before any limit of convert's applies), an ImageMagick version
// that is neither empty nor one plain name (it becomes a folder of the program's path), an extension
// that is not a raster format Tesseract reads (it names the output coder, and some coders start
// programs), a compression that is not letters and digits, extra arguments outside convert's OCR
// settings and operators or naming a file of `carpeta`, the call's working folder where convert runs
// (opciones_imagemagick.h), and a language that reaches outside the language data.
std::expected<AjustesOcr, std::string> resolver_ajustes_ocr(const ConfigOcr& config,
                                                            const std::filesystem::path& carpeta);

struct HerramientasOcr {
    std::filesystem::path convert;
    std::filesystem::path tesseract;
    std::optional<std::filesystem::path> tessdata;
    std::optional<std::filesystem::path> carpeta_gs;  // none: convert's PATH finds no program at all
    // Poppler's pdfinfo, beside its pdftotext: the size of a PDF page before Ghostscript renders it.
    std::optional<std::filesystem::path> pdfinfo{};
};

// "no se encuentra ImageMagick (convert)", then "no se encuentra Tesseract"; a missing Ghostscript
// is no failure.
std::expected<HerramientasOcr, std::string> buscar_herramientas_ocr(const AjustesOcr& ajustes);

// The document as convert's input: the coder its first bytes name and its absolute path (a path
// that starts with "-" would be an option). "formato de imagen no admitido" for anything but a PDF
// or the usual image formats.
std::expected<std::string, std::string> entrada_documento(const std::filesystem::path& ruta,
                                                          std::string_view contenido);

// Runs convert in the call's folder (`lugar` must name one), in the surroundings of
// politica_imagemagick.h, ended with whatever it started at `limite`; its output, or why it could not
// run, or the runner's failure.
std::expected<std::string, std::string> ejecutar_convert(const HerramientasOcr& h,
                                                         const std::vector<std::string>& argumentos,
                                                         const LugarHerramienta& lugar, std::stop_token parada,
                                                         std::chrono::milliseconds limite = kLimiteImagemagick);

// A failure of convert making a page image, told again when the image did not fit (its pixel cache
// found no room within the policy's limits, a side past its width or height limit, or the memory
// limit of every reading tool stopped it) so that it names the page's size, asked of convert at 72
// dpi (a PDF page in points, then in pixels at `dpi`; an image in pixels): "la pagina mide 595x842
// puntos (4958x7017 pixeles a 600 dpi) y su imagen no cabe en los limites de memoria: {error}", or
// "la pagina mide 20000x20000 pixeles y ...". Any other failure, or one whose size cannot be asked,
// stays as it was.
std::string fallo_de_pagina(const HerramientasOcr& h, const std::string& entrada, std::optional<std::int64_t> indice,
                            bool es_pdf, std::uint32_t dpi, const LugarHerramienta& lugar, std::stop_token parada,
                            std::chrono::milliseconds limite, std::string error);

// Whether the image of page `indice` (from 0) of a PDF read by `documento` (a path pdfinfo can
// open), made with `args` (a page command of args_pagina_imagemagick: its last -density, or
// +density, is the density Ghostscript renders at), would pass what our policy lets one image be: the
// refusal, "la pagina mide 14400x14400 puntos (60000x60000 pixeles a 300 dpi) y su imagen pasa de lo
// que admite ImageMagick (16000 pixeles de lado y 128 megapixeles)", or none. Nothing is refused when
// the page's size cannot be learnt (no pdfinfo, or it fails): the bound of the call's folder and the
// memory limit still hold Ghostscript then.
std::optional<std::string> pagina_desmedida(const HerramientasOcr& h, const std::string& documento,
                                            std::int64_t indice, const std::vector<std::string>& args,
                                            const LugarHerramienta& lugar, std::stop_token parada);

// Tesseract on `imagen` with output base `base`, where `lugar` says: the cleaned text of
// "{base}.txt" when that file can be read and the run succeeded (an empty text included), or when it
// holds text that is not blank (a failed run that wrote text keeps it); else the run's failure (its
// error output's first line, or the program and how it ended), or "Tesseract no genero texto" after
// a successful run that wrote no file. The text file is deleted.
std::expected<std::string, std::string> leer_con_tesseract(const HerramientasOcr& h, const AjustesOcr& a,
                                                           const std::filesystem::path& imagen,
                                                           const std::filesystem::path& base, std::int64_t psm,
                                                           const LugarHerramienta& lugar, std::stop_token parada);

// Deletes a folder with its contents; failures are ignored.
void borrar_carpeta_ocr(const std::filesystem::path& carpeta);

// The working folders of reading calls that earlier runs left in `base` (the per-user temporary base)
// when they were killed: "quendra-ocr-{stamp}", "quendra-texto-{stamp}" (sello_nuevo),
// "quendra-ocrdoc-{key}-{mark}" (or, as earlier versions named them, "quendra-ocr-{pid}-{n}",
// "quendra-texto-{pid}-{n}" and "quendra-ocrdoc-{key}-{pid}"), and the folders "quendra-contenido/{mark}"
// and "quendra-lectura/{mark}" (marca_proceso), each removed once the process its name carries has
// ended (dueno_muerto), never through a link, after ending the programs that run still in it; any
// other name stays. How many went.
std::size_t limpiar_restos_lectura(const std::filesystem::path& base);

}  // namespace quendra
