#pragma once
// One file of a download: the element of the argument `ficheros` (download queue, drag-out) and of the
// stored download list. Object form keys c, r, t, m; array form exactly those four, in that order.

#include <cstdint>
#include <string>

#include "registros/lector.h"

namespace quendra {

struct FicheroBajada {
    std::string c;       // the document's key on the server
    std::string r;       // path relative to the destination folder, as the page gave it
    std::uint64_t t = 0; // size in bytes as the page states it
    std::int64_t m = 0;  // modification time, seconds since 1970 (applied only when > 0)
    bool operator==(const FicheroBajada&) const = default;
};

ResultadoJson leer_json(const ValorJson& v, FicheroBajada& r);
void escribir_json(std::string& salida, const FicheroBajada& r);

}  // namespace quendra
