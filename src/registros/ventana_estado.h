#pragma once
// Remembered geometry of a floating window ("chat_ventana.json", "vista_previa.json").
//
// Read from the file's whole text with leer_registro_de_texto<Estado> (registro.h): every key may be
// missing ("{}" and "[]" give the default record), numbers may be null (none), flags may not; the array
// form takes 0 to 6 elements. Written with a_json: all six keys in the order x, y, ancho, alto,
// maximizada, pin, none as null.

#include <cstdint>
#include <optional>
#include <string>

#include "registros/lector.h"

namespace quendra {

struct Estado {
    std::optional<std::int32_t> x;       // outer position, physical pixels
    std::optional<std::int32_t> y;
    std::optional<std::uint32_t> ancho;  // inner size, physical pixels
    std::optional<std::uint32_t> alto;
    bool maximizada = false;
    bool pin = false;
    bool operator==(const Estado&) const = default;
};

ResultadoJson leer_json(const ValorJson& v, Estado& r);
void escribir_json(std::string& salida, const Estado& r);

}  // namespace quendra
