#pragma once
// The command lines of the two OCR tools, shared by zone OCR and whole-document OCR: ImageMagick's
// page image, Tesseract's reading, the language list, the user's extra ImageMagick arguments split
// into a list, the clean-up of Tesseract's text and the input coder a document is handed over with.
// All pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

// "-density" dpi, `previos`, "-depth" "8" "-compress" compresion, `posteriores`, the input
// (`fichero`, with "[indice]" when given) and `salida`.
std::vector<std::string> args_pagina_imagemagick(std::uint32_t dpi, const std::vector<std::string>& previos,
                                                 std::string_view compresion,
                                                 const std::vector<std::string>& posteriores,
                                                 std::string_view fichero, std::optional<std::int64_t> indice,
                                                 std::string_view salida);

// entrada, salida_base, "-l" idiomas, the segmentation mode, and "--tessdata-dir" when given (never
// for version "3.02"). The mode's option has two hyphens from version 5 on ("5.00", "5.3", "10"), one
// before (a Tesseract 5 refuses "-psm").
std::vector<std::string> args_tesseract(std::string_view entrada, std::string_view salida_base,
                                        std::string_view idiomas, std::int64_t psm, std::string_view version,
                                        const std::optional<std::string>& tessdata);

// The value of "-l": English always, then the configured language ("spa" when none or blank);
// whatever follows a "!" is dropped.
std::string idiomas_tesseract(const std::optional<std::string>& idioma);

// Whether a language list only names models inside the language data folder: codes of letters,
// digits, "_" and "-", joined by "+", with "/" between parts ("script/Latin"), never "." (".." would
// reach a file outside it).
bool idiomas_validos(std::string_view idiomas);

// The user's extra-argument text as a list: split at white space, double quotes group (and are
// dropped), "" is an empty argument, no escapes.
std::vector<std::string> partir_parametros(std::string_view texto);

// Tesseract's text without NUL characters, without every "- " (words cut at a line end), and without
// line breaks and form feeds at either end.
std::string limpiar_texto_ocr(std::string_view texto);

// The ImageMagick coder of a document by its first bytes ("pdf", "png", "jpeg", "tiff", "gif",
// "bmp", "webp"); none for anything else. Naming the coder keeps a server's file from choosing one
// by its contents (a script format, say).
std::optional<std::string_view> coder_por_firma(std::string_view contenido);

// The input of a convert run: "coder:ruta".
std::string entrada_imagemagick(std::string_view coder, std::string_view ruta);

}  // namespace quendra
