// Calls that wait for a turn hold only what the process's bound on waiting calls lets them: a page
// sending calls whose one argument is a huge text while both turns of their line are held, each
// measured in a process of its own (esperas_y_medir). The first calls wait within the bound, the rest
// are answered busy at once (however many come: each one past the bound costs nothing), the reading
// calls download nothing while they wait, the process grows by well under 1 GiB, and every call is
// answered once, the waiting ones when the application closes.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "soporte/entorno.h"
#include "soporte/programa.h"
#include "util/ocupado.h"

namespace quendra {
namespace {

struct Medida {
    std::map<std::string, int> respuestas;  // by text, while the turns were held
    long en_espera = -1;
    long residente_kib = -1;
    long pico_kib = -1;
    long descargas = -1;
    long respondidas = -1;
};

Medida medir(const std::string& modo, const std::string& llamadas, const std::string& mib, bool juntas = false) {
    pruebas::EntornoAislado entorno;
    const std::string programa = std::string(QUENDRA_DIR_BINARIOS) + "/tests/comandos/esperas_y_medir";
    const std::string informe = (entorno.temporal() / "informe").string();
    Medida m;
    std::vector<std::string> argumentos{modo, llamadas, mib};
    if (juntas) argumentos.emplace_back("juntas");
    EXPECT_EQ(pruebas::ejecutar_hasta_el_final(programa, argumentos, informe), 0) << programa;
    std::ifstream entrada(informe);
    for (std::string linea; std::getline(entrada, linea);) {
        const auto espacio = linea.find(' ');
        const std::string clave = linea.substr(0, espacio);
        const std::string resto = espacio == std::string::npos ? "" : linea.substr(espacio + 1);
        if (clave == "respuesta") {
            const auto otro = resto.find(' ');
            m.respuestas[resto.substr(otro + 1)] = std::stoi(resto.substr(0, otro));
        } else if (clave == "en_espera") {
            m.en_espera = std::stol(resto);
        } else if (clave == "residente") {
            m.residente_kib = std::stol(resto);
        } else if (clave == "pico") {
            m.pico_kib = std::stol(resto);
        } else if (clave == "descargas") {
            m.descargas = std::stol(resto);
        } else if (clave == "respondidas") {
            m.respondidas = std::stol(resto);
        }
    }
    return m;
}

constexpr long kGiBEnKiB = 1024L * 1024;

class LlamadasEnEspera : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "with AddressSanitizer the resident size measures its shadow memory, not the calls";
#endif
    }
};

// 4 extractions whose `nombre` is 100 MiB: two wait within the bound, the other two hear busy.
TEST_F(LlamadasEnEspera, CuatroExtraccionesConUnNombreDe100MiB) {
    const Medida m = medir("extraccion", "4", "100");
    EXPECT_EQ(m.respuestas, (std::map<std::string, int>{{"err:" + std::string(kOcupadoEnEspera), 2}}));
    EXPECT_EQ(m.en_espera, 2);
    EXPECT_GT(m.residente_kib, 0);
    EXPECT_LT(m.residente_kib, kGiBEnKiB);
    EXPECT_LT(m.pico_kib, kGiBEnKiB);
    EXPECT_EQ(m.respondidas, 4);
}

// The same 4 sent at once, each as soon as the one before it was handed over: the payloads waiting
// for their parse are within the bound too, so the rest are refused as they arrive. Which hold the
// bound when depends on the moment: one or two end up waiting.
TEST_F(LlamadasEnEspera, CuatroExtraccionesDeGolpe) {
    const Medida m = medir("extraccion", "4", "100", true);
    EXPECT_GE(m.en_espera, 1);
    EXPECT_LE(m.en_espera, 2);
    EXPECT_EQ(m.respuestas, (std::map<std::string, int>{{"err:" + std::string(kOcupadoEnEspera), 4 - m.en_espera}}));
    EXPECT_LT(m.residente_kib, kGiBEnKiB);
    EXPECT_LT(m.pico_kib, kGiBEnKiB);
    EXPECT_EQ(m.respondidas, 4);
}

// 3 zone readings of a server document whose one zone id is 200 MiB: one waits, the others hear
// busy, and none has downloaded its document while it waited.
TEST_F(LlamadasEnEspera, TresLecturasConUnIdDeZonaDe200MiB) {
    const Medida m = medir("lectura", "3", "200");
    EXPECT_EQ(m.respuestas, (std::map<std::string, int>{{"err:" + std::string(kOcupadoEnEspera), 2}}));
    EXPECT_EQ(m.en_espera, 1);
    EXPECT_EQ(m.descargas, 0);
    EXPECT_GT(m.residente_kib, 0);
    EXPECT_LT(m.residente_kib, kGiBEnKiB);
    EXPECT_LT(m.pico_kib, kGiBEnKiB);
    EXPECT_EQ(m.respondidas, 3);
}

}  // namespace
}  // namespace quendra
