/*
 * Builds compound files in memory for tests. Sizes are counted first, then sectors are placed in
 * one fixed order: FAT, DIFAT, directory, mini FAT, mini stream, then each large stream in the
 * order given. Chains are filled in, and the header and DIFAT sectors are written last. The
 * returned Compuesto keeps the bytes together with where the directory, mini FAT, mini stream and
 * each stream's start and entry lie, which the tests use to damage one structure. The byte writers
 * are little-endian and bounds-checked.
 */
#include "compuesto.h"

#include <algorithm>
#include <functional>
#include <numeric>

#include <gtest/gtest.h>

#include "util/texto.h"

namespace quendra::pruebas {

namespace {

// Sector markers used in FAT chains, and the mark of an absent directory link; free and absent
// share one value.
constexpr std::uint32_t kFinCadena = 0xFFFFFFFE;
constexpr std::uint32_t kLibre = 0xFFFFFFFF;
constexpr std::uint32_t kSectorFat = 0xFFFFFFFD;
constexpr std::uint32_t kSectorDifat = 0xFFFFFFFC;
constexpr std::uint32_t kSinEntrada = 0xFFFFFFFF;

// Ceiling division: techo(5000, 512) = 10, techo(0, 64) = 0.
std::uint64_t techo(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// A directory entry before encoding; the default type 2 is used for streams, and the root sets 5.
struct Entrada {
    std::u16string nombre;
    std::uint8_t tipo = 2;
    std::uint32_t izquierda = kSinEntrada, derecha = kSinEntrada, hijo = kSinEntrada;
    std::uint32_t inicio = kFinCadena;
    std::uint64_t tamano = 0;
};

std::string bytes_entrada(const Entrada& e) {
    std::string b(128, '\0');
    // The name takes at most 31 UTF-16 units, leaving room for the terminating zero counted in the
    // byte length at 64: "Chico" gives 2 * (5 + 1) = 12.
    for (std::size_t i = 0; i < e.nombre.size() && i < 31; ++i) poner_u16(b, 2 * i, e.nombre[i]);
    poner_u16(b, 64, static_cast<std::uint16_t>(2 * (std::min<std::size_t>(e.nombre.size(), 31) + 1)));
    b[66] = static_cast<char>(e.tipo);
    b[67] = 1;  // black
    poner_u32(b, 68, e.izquierda);
    poner_u32(b, 72, e.derecha);
    poner_u32(b, 76, e.hijo);
    // Offsets 116, 120 and 124 hold the start sector and the low and high halves of the size; the
    // tests damage 120 and 124 directly.
    poner_u32(b, 116, e.inicio);
    poner_u32(b, 120, static_cast<std::uint32_t>(e.tamano));
    poner_u32(b, 124, static_cast<std::uint32_t>(e.tamano >> 32));
    return b;
}

}  // namespace

std::string utf16le(const std::string& texto) {
    std::string r;
    // Each UTF-16 unit goes low byte first; a character outside the BMP gives two units, four
    // bytes.
    for (const char16_t u : utf16_de_utf8(texto)) {
        r += static_cast<char>(u & 0xFF);
        r += static_cast<char>(u >> 8);
    }
    return r;
}

void poner_u32(std::string& bytes, std::uint64_t posicion, std::uint32_t valor) {
    // at() throws when a position falls outside the string, so a wrong offset stops the test
    // instead of writing out of bounds.
    for (int i = 0; i < 4; ++i) bytes.at(posicion + i) = static_cast<char>((valor >> (8 * i)) & 0xFF);
}
void poner_u16(std::string& bytes, std::uint64_t posicion, std::uint16_t valor) {
    bytes.at(posicion) = static_cast<char>(valor & 0xFF);
    bytes.at(posicion + 1) = static_cast<char>(valor >> 8);
}

Compuesto escribir_compuesto(const std::vector<FlujoCompuesto>& flujos, bool version_4) {
    Compuesto c;
    const std::uint64_t ts = version_4 ? 4096 : 512;
    c.tamano_sector = ts;

    // Sizes first: mini sectors and regular sectors of each stream.
    std::uint64_t minis = 0, regulares = 0;
    for (const auto& f : flujos) {
        // Streams under 4096 bytes, the cutoff written at header offset 56, count in 64-byte mini
        // sectors; an empty stream counts none.
        if (f.bytes.size() < 4096) minis += techo(f.bytes.size(), 64);
        else regulares += techo(f.bytes.size(), ts);
    }
    // The mini stream is itself stored in regular sectors, and the mini FAT needs four bytes per
    // mini sector. For example, 85 mini sectors take techo(5440, 512) = 11 sectors and a mini FAT
    // of techo(340, 512) = 1.
    const std::uint64_t n_mini = techo(minis * 64, ts);
    const std::uint64_t n_mini_fat = techo(minis * 4, ts);
    // One 128-byte entry per stream plus the root: three streams fill one 512-byte sector.
    const std::uint64_t n_dir = techo((flujos.size() + 1) * 128, ts);
    // The FAT covers itself and the DIFAT sectors that list its sectors past the header's 109.
    const auto difat_de = [&](std::uint64_t fat) { return fat <= 109 ? 0 : techo(fat - 109, ts / 4 - 1); };
    // Grows the FAT one sector at a time until its ts / 4 entries cover every sector, its own and
    // the DIFAT's included, since adding a FAT sector can itself add a DIFAT sector.
    std::uint64_t n_fat = 1;
    while (n_fat * (ts / 4) < n_fat + difat_de(n_fat) + n_dir + n_mini_fat + n_mini + regulares) ++n_fat;
    const std::uint64_t n_difat = difat_de(n_fat);
    // The header is not counted: datos holds sector s at s * ts.
    const std::uint64_t total = n_fat + n_difat + n_dir + n_mini_fat + n_mini + regulares;

    // Entries past the last used sector stay free.
    std::vector<std::uint32_t> fat(n_fat * (ts / 4), kLibre);
    std::vector<std::uint32_t> fat_mini(n_mini_fat * (ts / 4), kLibre);
    std::string datos(total * ts, '\0');
    const auto encadenar = [&](std::uint64_t desde, std::uint64_t cuantos) {
        // Links cuantos consecutive sectors, the last one to the end mark; zero sectors leave the
        // FAT untouched.
        for (std::uint64_t i = 0; i < cuantos; ++i) fat[desde + i] = i + 1 < cuantos ? desde + i + 1 : kFinCadena;
    };
    for (std::uint64_t i = 0; i < n_fat; ++i) fat[i] = kSectorFat;
    for (std::uint64_t i = 0; i < n_difat; ++i) fat[n_fat + i] = kSectorDifat;
    // The directory, mini FAT and mini stream follow the FAT and DIFAT in that order, each
    // contiguous; their first sectors are kept for the tests.
    c.sector_directorio = static_cast<std::uint32_t>(n_fat + n_difat);
    encadenar(c.sector_directorio, n_dir);
    c.sector_mini_fat = static_cast<std::uint32_t>(c.sector_directorio + n_dir);
    encadenar(c.sector_mini_fat, n_mini_fat);
    c.sector_mini = static_cast<std::uint32_t>(c.sector_mini_fat + n_mini_fat);
    encadenar(c.sector_mini, n_mini);

    // Mini streams are packed from mini sector 0, and large streams from the first sector after
    // the mini stream.
    std::uint64_t siguiente_mini = 0, siguiente = c.sector_mini + n_mini;
    // Entry 0 is the root, so stream i gets entry i + 1.
    std::vector<Entrada> entradas(flujos.size() + 1);
    for (std::size_t i = 0; i < flujos.size(); ++i) {
        const auto& f = flujos[i];
        Entrada& e = entradas[i + 1];
        e.nombre = utf16_de_utf8(f.nombre);
        e.tamano = f.bytes.size();
        if (f.bytes.empty()) {
            // no sectors: the start stays the end mark
        } else if (f.bytes.size() < 4096) {
            const std::uint64_t n = techo(f.bytes.size(), 64);
            e.inicio = static_cast<std::uint32_t>(siguiente_mini);
            for (std::uint64_t k = 0; k < n; ++k) fat_mini[siguiente_mini + k] = k + 1 < n ? siguiente_mini + k + 1 : kFinCadena;
            // Mini sector k lies k * 64 bytes into the mini stream, which starts at sector
            // c.sector_mini.
            std::copy(f.bytes.begin(), f.bytes.end(), datos.begin() + (c.sector_mini * ts + siguiente_mini * 64));
            siguiente_mini += n;
        } else {
            const std::uint64_t n = techo(f.bytes.size(), ts);
            e.inicio = static_cast<std::uint32_t>(siguiente);
            encadenar(siguiente, n);
            std::copy(f.bytes.begin(), f.bytes.end(), datos.begin() + siguiente * ts);
            siguiente += n;
        }
        c.inicio.push_back(e.inicio);
        c.entrada.push_back(static_cast<std::uint32_t>(i + 1));
    }

    // The root's children as a balanced tree ordered as the format orders names: length, then
    // upper case (ASCII is enough for the names tests use).
    std::vector<std::uint32_t> orden(flujos.size());
    std::iota(orden.begin(), orden.end(), 1u);
    // Length comes first in the key, then the name with a-z raised: "Otro" < "Chico" < "Grande".
    const auto clave = [&](std::uint32_t i) {
        std::u16string m = entradas[i].nombre;
        for (auto& u : m) {
            if (u >= 'a' && u <= 'z') u = static_cast<char16_t>(u - 32);
        }
        return std::pair(m.size(), m);
    };
    std::sort(orden.begin(), orden.end(), [&](auto a, auto b) { return clave(a) < clave(b); });
    // Balanced tree over orden[a, b): the middle name is the node and each half its subtree, and
    // an empty range gives no entry. For those three names Chico is the root's child, with Otro
    // left and Grande right.
    const std::function<std::uint32_t(std::size_t, std::size_t)> arbol = [&](std::size_t a, std::size_t b) {
        if (a >= b) return kSinEntrada;
        const std::size_t m = (a + b) / 2;
        entradas[orden[m]].izquierda = arbol(a, m);
        entradas[orden[m]].derecha = arbol(m + 1, b);
        return orden[m];
    };
    Entrada& raiz = entradas[0];
    raiz.nombre = utf16_de_utf8("Root Entry");
    raiz.tipo = 5;
    raiz.hijo = arbol(0, orden.size());
    // The root's start and size describe the mini stream as a whole, minis * 64 bytes.
    raiz.inicio = n_mini > 0 ? c.sector_mini : kFinCadena;
    raiz.tamano = n_mini > 0 ? minis * 64 : 0;

    for (std::size_t i = 0; i < entradas.size(); ++i) {
        const std::string b = bytes_entrada(entradas[i]);
        std::copy(b.begin(), b.end(), datos.begin() + (c.sector_directorio * ts + i * 128));
    }
    // The FAT sectors are sectors 0 to n_fat - 1 and contiguous, so entry i lies at byte 4 * i.
    for (std::size_t i = 0; i < fat.size(); ++i) poner_u32(datos, 4 * i, fat[i]);
    for (std::size_t i = 0; i < fat_mini.size(); ++i) poner_u32(datos, c.sector_mini_fat * ts + 4 * i, fat_mini[i]);

    // The header fills a whole sector, 512 or 4096 bytes, so file sector s begins at (s + 1) * ts,
    // as Compuesto::posicion assumes.
    std::string cabecera(ts, '\0');
    const unsigned char firma[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(firma), std::end(firma), cabecera.begin());
    // Minor version, major version 3 or 4, byte order mark, sector shift 9 or 12, and mini sector
    // shift 6 for 64-byte mini sectors.
    poner_u16(cabecera, 24, 0x3E);
    poner_u16(cabecera, 26, version_4 ? 4 : 3);
    poner_u16(cabecera, 28, 0xFFFE);
    poner_u16(cabecera, 30, version_4 ? 12 : 9);
    poner_u16(cabecera, 32, 6);
    // The directory sector count is set only in version 4 and left zero in version 3.
    poner_u32(cabecera, 40, version_4 ? static_cast<std::uint32_t>(n_dir) : 0);
    poner_u32(cabecera, 44, static_cast<std::uint32_t>(n_fat));
    poner_u32(cabecera, 48, c.sector_directorio);
    poner_u32(cabecera, 56, 4096);
    poner_u32(cabecera, 60, n_mini_fat > 0 ? c.sector_mini_fat : kFinCadena);
    poner_u32(cabecera, 64, static_cast<std::uint32_t>(n_mini_fat));
    // The first DIFAT sector comes right after the FAT, at sector n_fat.
    poner_u32(cabecera, 68, n_difat > 0 ? static_cast<std::uint32_t>(n_fat) : kFinCadena);
    poner_u32(cabecera, 72, static_cast<std::uint32_t>(n_difat));
    // The header's own list holds the first 109 FAT sectors; unused slots are free.
    for (std::size_t i = 0; i < 109; ++i) poner_u32(cabecera, 76 + 4 * i, i < n_fat ? static_cast<std::uint32_t>(i) : kLibre);
    // DIFAT sectors: the FAT's sectors from the 110th on, the last entry of each linking the next.
    const std::uint64_t por_difat = ts / 4 - 1;
    for (std::uint64_t k = 0; k < n_difat; ++k) {
        const std::uint64_t base = (n_fat + k) * ts;
        // DIFAT sector k lists FAT sectors from 109 + k * por_difat onward, free once past n_fat.
        // With 512-byte sectors, 140 FAT sectors need one DIFAT sector holding 31 of them.
        for (std::uint64_t i = 0; i < por_difat; ++i) {
            const std::uint64_t f = 109 + k * por_difat + i;
            poner_u32(datos, base + 4 * i, f < n_fat ? static_cast<std::uint32_t>(f) : kLibre);
        }
        // The last entry links the next DIFAT sector, which is contiguous, or ends the chain.
        poner_u32(datos, base + 4 * por_difat, k + 1 < n_difat ? static_cast<std::uint32_t>(n_fat + k + 1) : kFinCadena);
    }
    c.bytes = cabecera + datos;
    return c;
}

}  // namespace quendra::pruebas
