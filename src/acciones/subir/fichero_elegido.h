#pragma once
// The file chooser: one local file picked by the user, answered with its path, name, size and time,
// and added to the pages' file scope so that the page can read it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "acciones/aplicacion.h"
#include "registros/resultados.h"

namespace quendra {

struct AtributosFichero {
    std::uint64_t tam = 0;
    std::int64_t modificado = 0;  // whole seconds since 1970 UTC; 0 for earlier times
    bool regular = false;
};

// The attributes of `ruta`, links followed; none when they cannot be read.
std::optional<AtributosFichero> atributos_fichero(const std::filesystem::path& ruta);

// A path as text: bytes that are not UTF-8 become U+FFFD.
std::string texto_de_ruta(const std::filesystem::path& ruta);

// The answer for a chosen path: none unless it is a regular file whose attributes can be read.
std::optional<FicheroElegido> describir_fichero_elegido(const std::filesystem::path& ruta);

// Body of `elegir_fichero_cmd`: the picker (untitled, any file); `fin` gets null when cancelled, when
// the choice is not a readable regular file, or without windows. Nothing waits for the person: `fin`
// runs when the picker answers (dropped uncalled when the application closes first). With as many
// pickers open as the process allows, kOcupadoEnEspera at once and `fin` is never called.
std::expected<void, std::string> elegir_fichero(Aplicacion& app,
                                                std::function<void(std::optional<FicheroElegido>)> fin);

}  // namespace quendra
