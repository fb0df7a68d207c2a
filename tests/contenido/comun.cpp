/*
 * Builds the fixtures the extraction tests read: shell scripts that act as programs, pdftotext
 * locators, ZIP entries deflated or stored along with their CRC and inflated size, ZIP archives
 * written by hand, damaged copies of those archives, and a readable printer for extraction
 * results. A ParteZip from parte_deflactada or parte_guardada is the unit that escribir_zip writes
 * for each entry, and one part can serve many entries, so a large part is built once. Every
 * multi-byte ZIP field goes through poner, which writes it little-endian.
 */
#include "comun.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "soporte/entorno.h"

namespace quendra::pruebas {

// Any missing parent folders are created first. The stream is closed inside the inner block so the
// script is complete on disk before its permissions change.
void escribir_programa(const std::filesystem::path& ruta, const std::string& cuerpo) {
    std::filesystem::create_directories(ruta.parent_path());
    {
        std::ofstream f(ruta, std::ios::binary);
        f << "#!/bin/sh\n" << cuerpo << "\n";
    }
    // owner_all gives the owner read, write and execute and takes every other permission away, so
    // the script can be run as a program.
    std::filesystem::permissions(ruta, std::filesystem::perms::owner_all);
}

// Each locator is a lambda holding its own copy of the value. It returns that path, or nullopt
// when the program should count as not found.
LocalizadoresPdftotext solo_programas(std::optional<std::string> xpdf, std::optional<std::string> poppler) {
    return {[xpdf] { return xpdf; }, [poppler] { return poppler; }};
}

ParteZip parte_deflactada(std::string_view cabeza, std::string_view relleno, std::uint64_t bytes, std::string_view cola) {
    ParteZip p;
    p.deflactada = true;
    z_stream z{};
    // Window bits of -15 produce raw deflate with no zlib header or trailer, which is the form a
    // ZIP stores under method 8. The CRC is computed separately, in pasar.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // One 64 KiB output buffer is reused for every deflate call, and only the bytes that call
    // filled are appended to p.bytes.
    std::string salida(1u << 16, '\0');
    const auto pasar = [&](std::string_view entrada, int final) {
        // The CRC and the inflated size accumulate over every input piece in order, so they
        // describe cabeza, the filler and cola as one stream.
        p.crc = static_cast<std::uint32_t>(crc32(p.crc, reinterpret_cast<const Bytef*>(entrada.data()), static_cast<uInt>(entrada.size())));
        p.tamano += entrada.size();
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entrada.data()));
        z.avail_in = static_cast<uInt>(entrada.size());
        int r = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(salida.data());
            z.avail_out = static_cast<uInt>(salida.size());
            r = deflate(&z, final);
            p.bytes.append(salida.data(), salida.size() - z.avail_out);
        } while (final == Z_FINISH ? r == Z_OK : z.avail_out == 0);
    };
    std::string bloque;
    while (bloque.size() < (1u << 20)) bloque += relleno;
    pasar(cabeza, Z_NO_FLUSH);
    // Counting starts at the size of cabeza plus cola, so the total comes to exactly `bytes`. For
    // example, 200 MiB with a 12-byte cabeza and a 15-byte cola gives 199 full blocks and one of 1
    // MiB minus 27 bytes. When cabeza and cola already reach `bytes`, no filler is added.
    for (std::uint64_t hecho = cabeza.size() + cola.size(); hecho < bytes;) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(bloque.size(), bytes - hecho));
        pasar(std::string_view(bloque).substr(0, k), Z_NO_FLUSH);
        hecho += k;
    }
    pasar(cola, Z_FINISH);
    deflateEnd(&z);
    return p;
}

ParteZip parte_guardada(std::string bytes) {
    ParteZip p;
    // Stored data is its own compressed form, so the CRC, which starts from 0, and the size both
    // come from the same bytes.
    p.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    p.tamano = bytes.size();
    p.bytes = std::move(bytes);
    return p;
}

namespace {

void poner(std::string& s, std::uint64_t v, int bytes) {
    // Writes little-endian, low byte first, and keeps only the low `bytes` bytes of v. For
    // example, 0x04034b50 over 4 bytes gives "PK\x03\x04".
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

void copiar_con_parte_danada(const std::filesystem::path& origen, std::string_view nombre,
                             const std::filesystem::path& destino) {
    std::string zip = leer_fichero(origen);
    // Both readers are little-endian. u32 joins two u16 values read at q and q+2.
    const auto u16 = [&](std::size_t q) {
        return std::size_t{static_cast<unsigned char>(zip[q])} | std::size_t{static_cast<unsigned char>(zip[q + 1])} << 8;
    };
    const auto u32 = [&](std::size_t q) { return u16(q) | u16(q + 2) << 16; };
    // The directory entry gives the sizes (a local header may leave them to a descriptor after the
    // data) and where the local header is; the data follows its name and extra field.
    const std::string central("PK\x01\x02", 4);
    for (std::size_t p = zip.find(central); p != std::string::npos; p = zip.find(central, p + 4)) {
        // In a central directory entry, the name begins at offset 46 and its length is stored at
        // offset 28.
        if (std::string_view(zip).substr(p + 46, u16(p + 28)) != nombre) continue;
        // The compressed size sits at offset 20 and the local header's offset at 42.
        const std::size_t comprimido = u32(p + 20);
        const std::size_t local = u32(p + 42);
        // A local header is 30 fixed bytes, followed by the name (length at 26) and the extra
        // field (length at 28).
        const std::size_t datos = local + 30 + u16(local + 26) + u16(local + 28);
        // An empty entry has no byte that could be changed.
        if (comprimido == 0) throw std::runtime_error("no data in " + std::string(nombre));
        // XOR with 0x55 always changes the byte. For example, with 10 compressed bytes, the byte
        // at datos+5 is altered.
        zip[datos + comprimido / 2] = static_cast<char>(zip[datos + comprimido / 2] ^ 0x55);
        std::ofstream(destino, std::ios::binary) << zip;
        return;
    }
    // Reached when no directory entry carries that name.
    throw std::runtime_error("no entry " + std::string(nombre));
}

void escribir_zip(const std::filesystem::path& ruta, std::uint64_t n, const std::function<std::string(std::uint64_t)>& nombre,
                  const std::function<const ParteZip&(std::uint64_t)>& parte, const DetallesZip& detalles) {
    // Local headers and data go straight to the file, while the central directory builds up in
    // memory and is written after the last entry. posicion holds the offset where each local
    // header starts.
    std::ofstream f(ruta, std::ios::binary);
    std::string directorio;
    std::uint64_t posicion = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::string nom = nombre(i);
        const ParteZip& p = parte(i);
        // Method 8 is deflate and method 0 is stored.
        const std::uint16_t metodo = p.deflactada ? 8 : 0;
        // Sizes past 32 bits are not needed here: every part stays below 4 GiB.
        std::string local;
        poner(local, 0x04034b50, 4);
        poner(local, 20, 2);
        // General-purpose flags are 0, so sizes live in the header itself and there is no data
        // descriptor. Version needed is 20.
        poner(local, 0, 2);
        poner(local, metodo, 2);
        poner(local, 0, 4);  // time and date
        poner(local, p.crc, 4);
        // Compressed size comes first, then uncompressed. poner cuts both to 32 bits.
        poner(local, p.bytes.size(), 4);
        poner(local, p.tamano, 4);
        poner(local, nom.size(), 2);
        poner(local, detalles.campos_locales.size(), 2);
        local += nom;
        local += detalles.campos_locales;
        f << local;
        f.write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
        poner(directorio, 0x02014b50, 4);
        // Version made by is 45 and version needed is 20.
        poner(directorio, 45, 2);
        poner(directorio, 20, 2);
        poner(directorio, 0, 2);
        poner(directorio, metodo, 2);
        poner(directorio, 0, 4);
        poner(directorio, p.crc, 4);
        poner(directorio, p.bytes.size(), 4);
        poner(directorio, p.tamano, 4);
        poner(directorio, nom.size(), 2);
        poner(directorio, detalles.campos_centrales.size(), 2);
        poner(directorio, 0, 4);   // comment length, disk
        poner(directorio, 0, 6);   // attributes
        // This is the local header's offset, which copiar_con_parte_danada reads back at offset
        // 42.
        poner(directorio, posicion, 4);
        directorio += nom;
        directorio += detalles.campos_centrales;
        // Advances past this entry's header, name, local extra fields and data, giving the next
        // header's offset.
        posicion += local.size() + p.bytes.size();
    }
    f << directorio;
    // ZIP64 starts above 0xFFFE because 0xFFFF is the marker for ZIP64 in the plain end record, so
    // 65,535 entries already use ZIP64.
    const bool zip64 = n > 0xFFFE || detalles.zip64;
    std::string fin;
    if (zip64) {
        std::string fin64;
        poner(fin64, 0x06064b50, 4);
        // The record size of 44 counts the bytes after its signature and this field. Two version
        // fields, disk numbers, both entry counts, and the directory's size and offset follow.
        poner(fin64, 44, 8);
        poner(fin64, 45, 2);
        poner(fin64, 45, 2);
        poner(fin64, 0, 8);  // disks
        poner(fin64, n, 8);
        poner(fin64, n, 8);
        poner(fin64, directorio.size(), 8);
        poner(fin64, posicion, 8);
        // The locator names disk 0, the offset of the ZIP64 record (directly after the directory)
        // and 1 disk in total. When the end records are repeated, every copy points at the first
        // one.
        poner(fin64, 0x07064b50, 4);
        poner(fin64, 0, 4);
        poner(fin64, posicion + directorio.size(), 8);
        poner(fin64, 1, 4);
        fin += fin64;
    }
    poner(fin, 0x06054b50, 4);
    poner(fin, 0, 4);
    // All-ones counts, size and offset send readers to the ZIP64 record.
    poner(fin, zip64 ? 0xFFFF : n, 2);
    poner(fin, zip64 ? 0xFFFF : n, 2);
    poner(fin, zip64 ? 0xFFFFFFFF : directorio.size(), 4);
    poner(fin, zip64 ? 0xFFFFFFFF : posicion, 4);
    poner(fin, 0, 2);
    // fin holds the ZIP64 records when there are any, so each repetition writes them again
    // together with the plain end record.
    for (int i = 0; i < detalles.finales; ++i) f << fin;
}

}  // namespace quendra::pruebas

namespace quendra {

// GoogleTest finds this PrintTo through argument-dependent lookup in namespace quendra and uses it
// for failure messages. Text longer than 200 characters is cut and ends in "...".
void PrintTo(const ResultadoExtraccion& r, std::ostream* os) {
    const auto corto = [](const std::string& t) { return t.size() > 200 ? t.substr(0, 200) + "..." : t; };
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, TextoExtraido>) *os << "Texto(" << v.texto.size() << ": " << corto(v.texto) << ")";
            else if constexpr (std::is_same_v<T, PaginasExtraidas>) *os << "Paginas(" << v.paginas.size() << ")";
            else if constexpr (std::is_same_v<T, ExtraccionOmitida>) *os << "Omitido(" << v.motivo << ")";
            else if constexpr (std::is_same_v<T, SinHerramienta>) *os << "SinHerramienta(" << v.herramienta << ")";
            else if constexpr (std::is_same_v<T, SinTexto>) *os << "SinTexto";
            else *os << "Error(" << v.mensaje << ")";
        },
        r);
}

}  // namespace quendra
