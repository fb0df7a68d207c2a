#pragma once
// Shared by the text-extraction tests: fixture paths, readable outcomes, stand-in programs.

#include <filesystem>
#include <ostream>
#include <string>
#include <variant>

#include "acciones/contenido/extraccion.h"

namespace quendra::pruebas {

inline std::string fixture(const std::string& nombre) {
    return (std::filesystem::path(QUENDRA_DIR_PRUEBAS) / "fixtures" / nombre).string();
}

// An executable shell script at `ruta`.
void escribir_programa(const std::filesystem::path& ruta, const std::string& cuerpo);

// Locators that find only what is given.
LocalizadoresPdftotext solo_programas(std::optional<std::string> xpdf, std::optional<std::string> poppler);

}  // namespace quendra::pruebas

namespace quendra {

// Readable failures: the variant's alternative and its text (cut when long).
void PrintTo(const ResultadoExtraccion& r, std::ostream* os);

}  // namespace quendra
