#pragma once
// The bytes a decoded argument record keeps in memory (its own size and every text's buffer), as a
// call that waits for its turn is charged them (util/presupuesto_espera.h).

#include <cstddef>
#include <string>
#include <vector>

#include "registros/argumentos.h"

namespace quendra {

std::size_t bytes_retenidos(const std::string& s);
std::size_t bytes_retenidos(const ConfigOcr& c);
std::size_t bytes_retenidos(const ZonaOcr& z);
std::size_t bytes_retenidos(const ZonaLectura& z);
std::size_t bytes_retenidos(const ParamsContenido& p);
std::size_t bytes_retenidos(const ParamsReconocer& p);
std::size_t bytes_retenidos(const ParamsOcrDoc& p);

template <class T>
std::size_t bytes_retenidos(const std::vector<T>& v) {
    std::size_t n = (v.capacity() - v.size()) * sizeof(T);
    for (const auto& e : v) n += bytes_retenidos(e);
    return n;
}

}  // namespace quendra
