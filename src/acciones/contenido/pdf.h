#pragma once
// PDF text through the outside program pdftotext: the text of each page, and the PDF reader of the
// extraction.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "plataforma/herramienta.h"

namespace quendra {

// Where the two builds of pdftotext are. The first one found is run; the build that gives
// tables first.
struct LocalizadoresPdftotext {
    std::function<std::optional<std::string>()> xpdf;
    std::function<std::optional<std::string>()> poppler;
};

// The reading tools' own locators of the two builds.
LocalizadoresPdftotext localizadores_pdftotext();

// The text of each page, as pdftotext writes it. Fails with exactly "pdftotext" when no build is
// found. `tope` bounds what is kept of the output: beyond it the rest is read and dropped, and the
// pages end there (`recortada` tells). It runs where `lugar` says; a stop request ends it.
struct SalidaPdftotext {
    std::vector<std::string> paginas;
    bool recortada = false;
};
std::expected<SalidaPdftotext, std::string> ejecutar_pdftotext(const std::string& ruta,
                                                               const LocalizadoresPdftotext& programas,
                                                               std::size_t tope, const LugarHerramienta& lugar = {},
                                                               std::stop_token parada = {});

}  // namespace quendra
