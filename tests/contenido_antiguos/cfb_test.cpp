// The compound-file reader on files written by the tests' own writer, whole and damaged in one
// structure at a time, and on real documents.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/contenido_antiguos/cfb.h"
#include "compuesto.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

using pruebas::Compuesto;
using pruebas::escribir_compuesto;
using pruebas::poner_u16;
using pruebas::poner_u32;

// Deterministic test bytes. The i / 251 term shifts the sequence every 251 bytes, so it does not
// simply repeat every 256 bytes and a sector read from the wrong place gives different bytes. The
// seed shifts the start, so streams differ from each other.
std::string patron(std::size_t n, unsigned semilla) {
    std::string r(n, '\0');
    for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<char>((i * 131 + semilla * 7 + i / 251) & 0xFF);
    return r;
}

// Equal bytes; on a difference, the sizes and the first differing offset (a diff of megabytes
// would take GoogleTest minutes).
::testing::AssertionResult mismos_bytes(const std::optional<std::string>& leido, const std::optional<std::string>& esperado) {
    // Both empty also counts as equal, so a case that expects no stream passes when none is read.
    if (leido == esperado) return ::testing::AssertionSuccess();
    if (!leido || !esperado) return ::testing::AssertionFailure() << (leido ? "se leyo un flujo que no debia" : "no se leyo el flujo");
    // The four-iterator mismatch stops at the shorter end, so when one is a prefix of the other
    // the offset reported is the shorter size.
    const auto dif = std::mismatch(leido->begin(), leido->end(), esperado->begin(), esperado->end());
    return ::testing::AssertionFailure() << "leidos " << leido->size() << " bytes, esperados " << esperado->size()
                                         << ", primera diferencia en " << (dif.first - leido->begin());
}

// A file that does not open is itself a failure, even where the case expects no stream. Damage
// meant for one stream can therefore never pass by making the whole file unreadable.
std::optional<std::string> leer(const std::string& bytes, std::string_view nombre) {
    auto a = abrir_cfb_de_bytes(bytes);
    if (!a) {
        ADD_FAILURE() << "no abre: " << a.error();
        return std::nullopt;
    }
    return leer_flujo_cfb(*a, nombre);
}

TEST(Cfb, CadaFlujoSaleTalCualEnAmbosTamanosDeSector) {
    // Around the mini sector (64), the cutoff between mini and regular streams (4096) and the
    // regular sector of each version; the largest needs more FAT sectors than the header lists.
    const std::vector<std::size_t> tamanos = {0, 1, 63, 64, 65, 511, 512, 4095, 4096, 4097, 8193, 70000, 9000000};
    for (const bool version_4 : {false, true}) {
        std::vector<pruebas::FlujoCompuesto> flujos;
        for (std::size_t i = 0; i < tamanos.size(); ++i) flujos.push_back({"Flujo" + std::to_string(i), patron(tamanos[i], i)});
        const Compuesto c = escribir_compuesto(flujos, version_4);
        // Offset 72 is the low byte of the header's DIFAT sector count. In version 3 the
        // 9000000-byte stream alone takes 17579 sectors of 512, far more than 109 FAT sectors of
        // 128 entries can cover. In version 4 its 2198 sectors fit in three FAT sectors, so no
        // check is made.
        if (!version_4) {
            ASSERT_GT(c.bytes[72], 0) << "no DIFAT sector";
        }
        auto a = abrir_cfb_de_bytes(c.bytes);
        ASSERT_TRUE(a) << a.error();
        for (const auto& f : flujos) {
            SCOPED_TRACE(f.nombre + (version_4 ? " v4" : " v3"));
            EXPECT_TRUE(mismos_bytes(leer_flujo_cfb(*a, f.nombre), f.bytes));
        }
    }
}

TEST(Cfb, NombresSinDistinguirMayusculas) {
    const Compuesto c = escribir_compuesto({{"WordDocument", "uno"}, {"Año", "dos"}, {"\x05SummaryInformation", "tres"}});
    auto a = abrir_cfb_de_bytes(c.bytes);
    ASSERT_TRUE(a) << a.error();
    // Case folding reaches beyond ASCII (AÑO finds Año) but does not strip accents. A prefix, a
    // trailing space or an empty name is no match, and the root entry is never returned as a
    // stream.
    const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
        {"WordDocument", "uno"}, {"worddocument", "uno"}, {"WORDDOCUMENT", "uno"},  {"AÑO", "dos"},
        {"año", "dos"},          {"ano", std::nullopt},   {"WordDocumen", std::nullopt}, {"WordDocument ", std::nullopt},
        {"", std::nullopt},      {"\x05summaryinformation", "tres"}, {"Root Entry", std::nullopt},
    };
    for (const auto& [nombre, esperado] : casos) EXPECT_EQ(leer_flujo_cfb(*a, nombre), esperado) << nombre;
}

TEST(Cfb, LoQueNoSeAbreDicePorQue) {
    const Compuesto bueno = escribir_compuesto({{"A", "x"}});
    const auto con = [&](std::function<void(std::string&)> cambio) {
        std::string b = bueno.bytes;
        cambio(b);
        return b;
    };
    // The header of a version 4 file fills a whole 4096-byte sector, so cutting there keeps only
    // the header and leaves the directory sector out of the file.
    std::string v4 = escribir_compuesto({{"A", "x"}}, true).bytes;
    v4.resize(4096);
    // A FAT that names one sector twice, in the header's list or in a DIFAT sector of a file large
    // enough to need one: the table would be as large as the file many times over.
    const auto u32 = [](const std::string& b, std::uint64_t p) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[p]) | static_cast<unsigned char>(b[p + 1]) << 8 |
                                          static_cast<unsigned char>(b[p + 2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(b[p + 3])) << 24);
    };
    // Offset 68 holds the first DIFAT sector, which starts at (s + 1) * 512. Its third entry, at
    // +8, is set to the FAT sector the header lists first at offset 76.
    std::string difat = escribir_compuesto({{"A", patron(9000000, 1)}}).bytes;
    poner_u32(difat, (std::uint64_t{u32(difat, 68)} + 1) * 512 + 8, u32(difat, 76));
    // Offsets 30 and 32 are the sector and mini sector shifts, 48 the first directory sector, 44
    // the FAT sector count, and 76 and 80 the first two FAT sectors listed in the header. Byte 66
    // of an entry is its type, 2 being a stream.
    const std::vector<std::tuple<std::string, std::string, std::string>> casos = {
        {"vacio", "", "no es un fichero compuesto"},
        {"texto", "hola, esto es texto plano y nada mas que texto plano", "no es un fichero compuesto"},
        {"cabecera cortada", bueno.bytes.substr(0, 100), "cabecera incompleta"},
        {"sector de 1024", con([](std::string& b) { poner_u16(b, 30, 10); }), "tamano de sector no admitido"},
        {"mini sector de 128", con([](std::string& b) { poner_u16(b, 32, 7); }), "tamano de sector no admitido"},
        {"directorio fuera del fichero", con([](std::string& b) { poner_u32(b, 48, 0x7FFF); }), "directorio ilegible"},
        {"sin directorio", con([](std::string& b) { poner_u32(b, 48, 0xFFFFFFFE); }), "directorio ilegible"},
        {"solo la cabecera de 4096", v4, "directorio ilegible"},
        {"raiz que no es raiz", con([&](std::string& b) { b[bueno.posicion_entrada(0) + 66] = 2; }), "falta la entrada raiz"},
        {"FAT que repite un sector",
         con([&](std::string& b) {
             // The file has one FAT sector; claiming two and listing the same sector in both
             // header slots makes the table repeat it.
             poner_u32(b, 44, 2);
             poner_u32(b, 80, u32(b, 76));
         }),
         std::string(kFatRepetida)},
        {"DIFAT que repite un sector", difat, std::string(kFatRepetida)},
    };
    // Every case must fail to open and give exactly its message.
    for (const auto& [caso, bytes, texto] : casos) {
        const auto a = abrir_cfb_de_bytes(bytes);
        ASSERT_FALSE(a) << caso;
        EXPECT_EQ(a.error(), texto) << caso;
    }
}

// One structure damaged at a time: every read ends, and gives what the file still holds.
TEST(Cfb, EstructurasDanadasAcabanYDanLoQueHay) {
    // Grande (5000 bytes) lies in regular sectors, ten of 512 in version 3; Chico and Otro lie in
    // the mini stream as five and two mini sectors. Grande is the only regular stream and so the
    // last in the file, its 5000 bytes followed by 120 of padding: cutting 200 bytes leaves 4920.
    const std::string grande = patron(5000, 1), chico = patron(300, 2), otro = patron(100, 3);
    const auto escribir = [&](bool v4) { return escribir_compuesto({{"Grande", grande}, {"Chico", chico}, {"Otro", otro}}, v4); };
    // Expected bytes when a read returns whole sectors past the data: the stream padded with zeros
    // to n bytes.
    const auto relleno = [](const std::string& s, std::size_t n) { return s + std::string(n - s.size(), '\0'); };
    struct Caso {
        std::string nombre;
        bool v4;
        std::function<void(Compuesto&)> danar;
        std::string flujo;
        std::optional<std::string> esperado;
    };
    const std::vector<Caso> casos = {
        {"ciclo en la FAT con un tamano mayor que la cadena", false,
         [](Compuesto& c) {
             // The FAT entry of Grande's tenth and last sector points back to its first, and the
             // size claims far more. The read should stop after one pass of the ten sectors, 5120
             // bytes.
             poner_u32(c.bytes, c.posicion_fat(c.inicio[0] + 9), c.inicio[0]);
             poner_u32(c.bytes, c.posicion_entrada(c.entrada[0]) + 120, 1000000);
         },
         "Grande", relleno(grande, 10 * 512)},
        {"ciclo en la mini FAT", false,
         [](Compuesto& c) {
             // The same on the mini FAT: Chico's fifth mini sector links to its first. The size,
             // 4000, stays under the mini cutoff, so 5 * 64 = 320 bytes are expected.
             poner_u32(c.bytes, c.posicion(c.sector_mini_fat) + 4 * (c.inicio[1] + 4), c.inicio[1]);
             poner_u32(c.bytes, c.posicion_entrada(c.entrada[1]) + 120, 4000);
         },
         "Chico", relleno(chico, 5 * 64)},
        {"cadena que sigue fuera del fichero", false,
         [](Compuesto& c) { poner_u32(c.bytes, c.posicion_fat(c.inicio[0] + 2), 0x00FFFFFF); }, "Grande",
         grande.substr(0, 3 * 512)},
        {"ultimo sector cortado", false, [](Compuesto& c) { c.bytes.resize(c.bytes.size() - 200); }, "Grande",
         grande.substr(0, 5000 - 80)},
        {"directorio que se encadena a si mismo", false,
         [](Compuesto& c) { poner_u32(c.bytes, c.posicion_fat(c.sector_directorio), c.sector_directorio); }, "Otro", otro},
        {"hijo de la raiz fuera del directorio", false,
         [](Compuesto& c) { poner_u32(c.bytes, c.posicion_entrada(0) + 76, 5000); }, "Grande", std::nullopt},
        {"hermanos en bucle", false,
         [](Compuesto& c) {
             // Every stream entry, Otro's own included, gets the first stream as left sibling and
             // the third as right, so the sibling links form loops; Otro must still be found.
             for (std::uint32_t e : c.entrada) {
                 poner_u32(c.bytes, c.posicion_entrada(e) + 68, c.entrada[0]);
                 poner_u32(c.bytes, c.posicion_entrada(e) + 72, c.entrada[2]);
             }
         },
         "Otro", otro},
        {"una carpeta con el nombre buscado", false, [](Compuesto& c) { c.bytes[c.posicion_entrada(c.entrada[2]) + 66] = 1; },
         "Otro", std::nullopt},
        {"tamano de terabytes en version 4", true,
         [](Compuesto& c) { poner_u32(c.bytes, c.posicion_entrada(c.entrada[0]) + 124, 0x100); }, "Grande",
         relleno(grande, 2 * 4096)},
        {"mitad alta del tamano en version 3 ignorada", false,
         [](Compuesto& c) { poner_u32(c.bytes, c.posicion_entrada(c.entrada[0]) + 124, 0x100); }, "Grande", grande},
        {"DIFAT en bucle que repite el sector de la FAT", false,
         [](Compuesto& c) {
             // Number of the sector about to be appended: sector s starts at (s + 1) * 512, so it
             // is the current size divided by 512, less one for the header.
             const auto nuevo = static_cast<std::uint32_t>(c.bytes.size() / 512 - 1);
             std::string difat(512, '\0');
             // All 127 entries name sector 0, already the first FAT sector in the header, and the
             // last entry links this DIFAT sector to itself.
             for (int i = 0; i < 127; ++i) poner_u32(difat, 4 * i, 0);
             poner_u32(difat, 508, nuevo);
             c.bytes += difat;
             // The header then claims 100000 FAT sectors and three DIFAT sectors starting at the
             // looping one; the read must still give Grande whole.
             poner_u32(c.bytes, 44, 100000);
             poner_u32(c.bytes, 68, nuevo);
             poner_u32(c.bytes, 72, 3);
         },
         "Grande", grande},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        // Each case damages a fresh file, so no damage carries over into the next.
        Compuesto c = escribir(caso.v4);
        caso.danar(c);
        EXPECT_TRUE(mismos_bytes(leer(c.bytes, caso.flujo), caso.esperado));
    }
}

// Each test gets its own isolated environment, whose temporary directory holds the written file.
class CfbFichero : public pruebas::ConEntornoAislado {};

TEST_F(CfbFichero, DesdeUnaRutaIgualQueDesdeLosBytes) {
    const Compuesto c = escribir_compuesto({{"Grande", patron(9000, 4)}, {"Chico", patron(700, 5)}});
    const auto ruta = entorno.temporal() / "archivo.bin";
    pruebas::escribir_fichero(ruta, c.bytes);
    auto a = abrir_cfb(ruta.string());
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(leer_flujo_cfb(*a, "Grande"), patron(9000, 4));
    // Names are matched without regard to case when opening from a path too.
    EXPECT_EQ(leer_flujo_cfb(*a, "chico"), patron(700, 5));

    // A path that does not exist fails to open with its own message.
    const auto falta = abrir_cfb((entorno.temporal() / "no-existe.doc").string());
    ASSERT_FALSE(falta);
    EXPECT_EQ(falta.error(), "no se pudo abrir el fichero");
}

}  // namespace
}  // namespace quendra
