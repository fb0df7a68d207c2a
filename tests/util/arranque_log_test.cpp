/*
 * Tests the LogArranque start-up log. Lines written before `iniciar` are dropped, and `iniciar`
 * writes a run header. An existing file up to 200000 bytes is appended to, while a larger one is
 * started over. A second `iniciar` keeps the first path. Lines from many threads never interleave,
 * and an unwritable path fails silently.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "soporte/entorno.h"
#include "util/arranque_log.h"

namespace quendra {
namespace {

using pruebas::escribir_fichero;
using pruebas::leer_fichero;

// Splits on '\n' without yielding an empty piece after a final newline, since the loop stops once
// `i` reaches the end: "a\nb\n" gives {"a","b"}, and "a\nb" gives the same through the npos
// branch.
std::vector<std::string> lineas(const std::string& texto) {
    std::vector<std::string> r;
    std::size_t i = 0;
    while (i < texto.size()) {
        const auto fin = texto.find('\n', i);
        r.push_back(texto.substr(i, fin - i));
        if (fin == std::string::npos) break;
        i = fin + 1;
    }
    return r;
}

class LogArranqueTest : public pruebas::ConEntornoAislado {
protected:
    std::filesystem::path ruta() const { return entorno.raiz() / "arranque.log"; }
};

TEST_F(LogArranqueTest, CabeceraYFormatoDeLinea) {
    LogArranque log;
    log.escribir("antes de iniciar");  // dropped, and never written later
    log.iniciar(ruta());
    log.escribir("setup: inicio, version 0.2.52");
    const auto l = lineas(leer_fichero(ruta()));
    ASSERT_EQ(l.size(), 2u);
    // The epoch must be at least ten digits with no leading zero, and the "+0.0\d" offset means
    // the header is written within a tenth of a second of the log's creation.
    EXPECT_TRUE(std::regex_match(l[0], std::regex(R"(\+0\.0\ds ---- nuevo arranque \(epoch [1-9][0-9]{9,}\) ----)")))
        << l[0];
    EXPECT_TRUE(std::regex_match(l[1], std::regex(R"(\+0\.0\ds setup: inicio, version 0\.2\.52)"))) << l[1];
    EXPECT_EQ(leer_fichero(ruta()).find('\r'), std::string::npos);
}

TEST(LogArranqueFormato, SegundosConDosDecimales) {
    using namespace std::chrono;
    EXPECT_EQ(LogArranque::formatear(nanoseconds(0), "x"), "+0.00s x\n");
    EXPECT_EQ(LogArranque::formatear(milliseconds(1234), "x"), "+1.23s x\n");
    // 61.506 s shows rounding to two decimals: it prints 61.51, not a truncated 61.50.
    EXPECT_EQ(LogArranque::formatear(seconds(61) + milliseconds(506), "a b"), "+61.51s a b\n");
    EXPECT_EQ(LogArranque::formatear(seconds(400), ""), "+400.00s \n");
}

TEST_F(LogArranqueTest, LimiteDeTamanoAlIniciar) {
    struct Caso {
        std::size_t tam;
        bool conservado;
    };
    // 200000 bytes is the largest file kept; one byte more and the old content is discarded.
    for (const Caso c : {Caso{200000, true}, Caso{200001, false}}) {
        escribir_fichero(ruta(), std::string(c.tam, 'x'));
        LogArranque log;
        log.iniciar(ruta());
        const std::string texto = leer_fichero(ruta());
        if (c.conservado) {
            EXPECT_EQ(texto.substr(0, c.tam), std::string(c.tam, 'x'));
            EXPECT_NE(texto.find("nuevo arranque", c.tam), std::string::npos);
        } else {
            EXPECT_EQ(texto.rfind("+0.", 0), 0u) << "the new file begins with the run header";
            // A run of eleven 'x' could only come from the old content, as the header holds none.
            EXPECT_EQ(texto.find('x' + std::string(10, 'x')), std::string::npos);
        }
    }
}

TEST_F(LogArranqueTest, SegundoInicioConservaRutaYAnadeCabecera) {
    LogArranque log;
    log.iniciar(ruta());
    // A second `iniciar` ignores its path but writes another header, so the file holds header,
    // header, "fin".
    log.iniciar(entorno.raiz() / "otro.log");
    log.escribir("fin");
    const auto l = lineas(leer_fichero(ruta()));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_NE(l[1].find("nuevo arranque"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(entorno.raiz() / "otro.log"));
}

TEST_F(LogArranqueTest, HilosNoMezclanLineas) {
    LogArranque log;
    log.iniciar(ruta());
    std::vector<std::thread> hilos;
    for (int h = 0; h < 8; ++h) {
        hilos.emplace_back([&log, h] {
            for (int i = 0; i < 200; ++i) log.escribir("hilo " + std::to_string(h) + " " + std::string(300, 'a' + h));
        });
    }
    for (auto& t : hilos) t.join();
    const auto l = lineas(leer_fichero(ruta()));
    ASSERT_EQ(l.size(), 1u + 8 * 200);
    // The backreference requires all 300 letters to match the thread's letter, so any interleaved
    // write breaks the match.
    const std::regex forma(R"(\+\d+\.\d\ds hilo (\d) ([a-h])\2{299})");
    for (std::size_t i = 1; i < l.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[i], m, forma)) << l[i].substr(0, 60);
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
    }
}

TEST_F(LogArranqueTest, FicheroInaccesibleNoFalla) {
    LogArranque log;
    // The parent folder does not exist; the test only checks that neither call throws or aborts.
    log.iniciar(entorno.raiz() / "no-existe" / "arranque.log");
    log.escribir("se pierde sin error");
    SUCCEED();
}

}  // namespace
}  // namespace quendra
