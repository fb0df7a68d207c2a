#pragma once
// Large workbooks and archives written at test time, and the memory an extraction of them takes,
// measured in a process of its own (extraer_y_medir).

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quendra::pruebas {

// Entry data that libzip pulls a piece at a time from `escribir`, which gives the bytes from
// position `desde` on (empty at the end): a part of hundreds of megabytes is never held.
struct Generador {
    std::function<std::string(std::uint64_t desde)> escribir;
    std::uint64_t posicion = 0;
    std::string trozo;
    std::size_t usado = 0;
};

// A workbook of the given sheets (name and generator), compressed fast, as a spreadsheet program
// does for large files. With `base`, that workbook's other parts come along unchanged.
void escribir_libro(const std::string& ruta, std::vector<std::pair<std::string, Generador>>& hojas,
                    const std::string& base = "");

Generador texto_fijo(std::string texto);

// A generator of `total` bytes: `cabeza`, then `item(i)` over and over (every item the same size),
// then `cola`.
Generador repetido(std::string cabeza, std::function<std::string(std::uint64_t)> item, std::uint64_t items, std::string cola);

// Little-endian bytes of `v`.
std::string le(std::uint64_t v, int bytes);

struct Medida {
    std::string tipo;  // "texto", "sin_texto", "error" (its message is the text) or "otro"
    std::size_t bytes = 0;
    long pico_kib = 0;
    std::string texto;
};

// The extraction of `ruta` as `nombre`, run by extraer_y_medir in a process of its own; `copias`
// extractions of it at once, the first one told.
Medida medir(const std::filesystem::path& dir, const std::string& ruta, const std::string& nombre, int copias = 1);

}  // namespace quendra::pruebas
