#pragma once
// A small writer of compound files for tests: named streams at the root, small ones in the mini
// stream, with the layout given back so that a test can damage one chosen structure.

#include <cstdint>
#include <string>
#include <vector>

namespace quendra::pruebas {

struct FlujoCompuesto {
    std::string nombre;  // UTF-8
    std::string bytes;
};

struct Compuesto {
    std::string bytes;
    std::uint64_t tamano_sector = 512;
    std::uint32_t sector_directorio = 0;
    std::uint32_t sector_mini_fat = 0;
    std::uint32_t sector_mini = 0;          // first sector of the mini stream
    std::vector<std::uint32_t> inicio;      // per stream, in the order given: first sector or mini sector
    std::vector<std::uint32_t> entrada;     // per stream: its directory entry

    // Where sector `s` begins in the file.
    std::uint64_t posicion(std::uint32_t s) const { return (std::uint64_t{s} + 1) * tamano_sector; }
    // Where the FAT entry of sector `s` lies (the FAT starts at sector 0).
    std::uint64_t posicion_fat(std::uint32_t s) const { return posicion(0) + 4 * std::uint64_t{s}; }
    // Where directory entry `i` lies (the directory is contiguous).
    std::uint64_t posicion_entrada(std::uint32_t i) const { return posicion(sector_directorio) + 128 * std::uint64_t{i}; }
};

// Streams of 4096 bytes or more go to regular sectors, smaller ones to the mini stream; the root's
// children form a balanced tree; FAT sectors past the header's 109 are listed by DIFAT sectors
// right after the FAT. Version 4 files have 4096-byte sectors.
Compuesto escribir_compuesto(const std::vector<FlujoCompuesto>& flujos, bool version_4 = false);

// UTF-16LE bytes of UTF-8 text.
std::string utf16le(const std::string& texto);

void poner_u32(std::string& bytes, std::uint64_t posicion, std::uint32_t valor);
void poner_u16(std::string& bytes, std::uint64_t posicion, std::uint16_t valor);

}  // namespace quendra::pruebas
