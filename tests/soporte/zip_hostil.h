#pragma once
// Hostile forms of a sound ZIP archive, made from its bytes, for the tests of every reader of
// archives from outside: what a reader must refuse before the ZIP reader reads the archive.

#include <cstdint>
#include <string>
#include <vector>

#include "acciones/zip/zip_seguro.h"

namespace quendra::pruebas {

namespace detalle_zip {

inline std::uint64_t le(const std::string& b, std::size_t pos, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[pos + static_cast<std::size_t>(i)]);
    return v;
}

inline std::string a_le(std::uint64_t v, int bytes) {
    std::string r;
    for (int i = 0; i < bytes; ++i) r += static_cast<char>((v >> (8 * i)) & 0xFF);
    return r;
}

// Where the archive's end record starts (the last one; written without a comment).
inline std::size_t final_de(const std::string& zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }

}  // namespace detalle_zip

// The archive with its end record written a second time after the first: both name the one
// directory, which the ZIP reader would then read twice, and every entry's local header besides.
inline std::string zip_con_dos_finales(std::string zip) {
    const std::size_t fin = detalle_zip::final_de(zip);
    if (fin == std::string::npos) return zip;
    zip += zip.substr(fin, 22);
    return zip;
}

// The archive with ZIP64 end records added after its own that declare `entradas` entries for the
// same directory (the reader makes room for every entry declared before it reads one).
inline std::string zip_con_entradas_declaradas(std::string zip, std::uint64_t entradas) {
    using detalle_zip::a_le;
    const std::size_t fin = detalle_zip::final_de(zip);
    if (fin == std::string::npos) return zip;
    const std::uint64_t bytes_dir = detalle_zip::le(zip, fin + 12, 4);
    const std::uint64_t inicio_dir = detalle_zip::le(zip, fin + 16, 4);
    const std::uint64_t pos64 = zip.size();
    zip += std::string("PK\x06\x06", 4) + a_le(44, 8) + a_le(45, 2) + a_le(45, 2) + a_le(0, 4) + a_le(0, 4) +
           a_le(entradas, 8) + a_le(entradas, 8) + a_le(bytes_dir, 8) + a_le(inicio_dir, 8);
    zip += std::string("PK\x06\x07", 4) + a_le(0, 4) + a_le(pos64, 8) + a_le(1, 4);
    zip += std::string("PK\x05\x06", 4) + a_le(0, 2) + a_le(0, 2) + a_le(0xFFFF, 2) + a_le(0xFFFF, 2) +
           a_le(0xFFFFFFFF, 4) + a_le(0xFFFFFFFF, 4) + a_le(0, 2);
    return zip;
}

struct CasoZipHostil {
    const char* nombre;
    std::string bytes;
    std::string esperado;  // the reader's refusal; empty for the sound archive, which must read
};

// Both hostile forms of `sano` with the refusal each reader gives under its `prefijo`, and `sano`.
inline std::vector<CasoZipHostil> casos_zip_hostiles(const std::string& sano, const std::string& prefijo) {
    return {
        {"dos finales", zip_con_dos_finales(sano), prefijo + std::string(kVariosDirectorios)},
        {"directorio de mas", zip_con_entradas_declaradas(sano, 200'000), prefijo + std::string(kDemasiadasEntradas)},
        {"sano", sano, ""},
    };
}

}  // namespace quendra::pruebas
