// The sync loop while a desktop program has the copy open for writing through a shared memory
// mapping: such writes change no time while the pages they dirty stay in memory, and a writer paused
// half way through a write shows nothing at all. Nothing torn ever goes up as the document's version.

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comun.h"
#include "soporte/escritores_prueba.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kTamano = 4u << 20;

class SincronizacionConEscritor : public ConDocumentos {
protected:
    ~SincronizacionConEscritor() override {
        app.runtime().detener();
        if (reanudacion.joinable()) reanudacion.join();
    }
    std::thread reanudacion;
};

// The program keeps the copy mapped all along. It writes nothing more (as an editor that keeps its
// file open idle); or, during a read of the loop, half of a new version and the rest a moment later,
// as a writer the system paused half way; or new versions half by half with short pauses for two
// seconds. Every body the server is sent is one whole version, and the server ends with the copy's
// last one, the copy shown synced.
TEST_F(SincronizacionConEscritor, UnaCopiaEscritaPorUnMapeoNuncaSubeAMedias) {
    enum class Escritura { ninguna, pausada, continua };
    struct Caso {
        const char* nombre;
        Escritura escritura;
    };
    const Caso casos[] = {
        {"abierta sin escribir", Escritura::ninguna},
        {"pausada a mitad de una escritura durante una lectura", Escritura::pausada},
        {"reescrita a mitades sin parar", Escritura::continua},
    };
    const auto ruta = anadir_copia(std::string(kTamano, 'a'), base);
    EscritorMapeado escritor(ruta, kTamano);
    ASSERT_TRUE(escritor.listo());
    // The read the hook is armed for writes half of this version, the rest 300 ms later.
    // Shared with the hook, which the loop may call again while the test ends.
    const auto a_medias = std::make_shared<std::atomic<int>>(-1);
    arrancar_sincronizacion([&, a_medias](const fs::path&) {
        const int v = a_medias->exchange(-1);
        if (v < 0) return;
        escritor.escribir(v, 0, kTamano / 2);
        reanudacion = std::thread([&escritor, v] {
            std::this_thread::sleep_for(300ms);
            escritor.escribir(v, kTamano / 2, kTamano);
        });
    });
    std::mt19937 azar(std::random_device{}());
    int version = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        servidor.olvidar_peticiones();
        switch (c.escritura) {
            case Escritura::ninguna:
                break;
            case Escritura::pausada:
                *a_medias = ++version;
                break;
            case Escritura::continua: {
                const auto fin = std::chrono::steady_clock::now() + 2s;
                std::uniform_int_distribution<int> pausa(0, 20);
                while (std::chrono::steady_clock::now() < fin) {
                    ++version;
                    escritor.escribir(version, 0, kTamano / 2);
                    std::this_thread::sleep_for(std::chrono::milliseconds(pausa(azar)));
                    escritor.escribir(version, kTamano / 2, kTamano);
                    std::this_thread::sleep_for(std::chrono::milliseconds(pausa(azar)));
                }
                break;
            }
        }
        // A new time, so that the loop reads the copy while the program has it in its pages.
        escritor.envejecer();
        const std::string ultima(kTamano, static_cast<char>('a' + version));
        // Until the loop has taken the copy's version as it now stands for uploaded.
        ASSERT_TRUE(esperar([&] {
            return documentos().at(0).version == version_copia(ruta) &&
                   servidor.documento(kClave)->contenido == ultima;
        })) << resumen_cuerpo(servidor.documento(kClave)->contenido) << " on the server";
        if (reanudacion.joinable()) reanudacion.join();
        std::vector<std::string> subidos;
        for (const auto& p : peticiones_documento("PUT")) subidos.push_back(resumen_cuerpo(p.cuerpo));
        ASSERT_FALSE(subidos.empty());
        for (const auto& s : subidos) EXPECT_NE(s.back(), '?') << s;
        EXPECT_EQ(subidos.back(), resumen_cuerpo(ultima));
        EXPECT_TRUE(encaja(documentos().at(0).estado, "Sincronizado (##:##:## UTC)")) << documentos().at(0).estado;
    }
}

// Closing is asked for while the loop waits to read again a copy a program keeps mapped: the wait
// ends there, and the loop sends nothing (closing's own last upload sees to the copy).
TEST_F(SincronizacionConEscritor, CerrarTerminaLaEsperaDeUnaCopiaAbiertaParaEscribir) {
    const auto ruta = anadir_copia(std::string(kTamano, 'a'), base);
    EscritorMapeado escritor(ruta, kTamano);
    ASSERT_TRUE(escritor.listo());
    escritor.envejecer();
    // Shared with the hook, which the loop may call again while the test ends.
    const auto lecturas = std::make_shared<std::atomic<int>>(0);
    arrancar_sincronizacion([this, lecturas](const fs::path&) {
        if (++*lecturas == 1) app.pedir_cierre();
    });
    // Each pass reads it once and waits no more: with the wait of the first one gone on, a pass
    // would have read it twice and sent it.
    ASSERT_TRUE(esperar([&] { return *lecturas >= 4; }));
    EXPECT_TRUE(peticiones_documento("PUT").empty());
    EXPECT_FALSE(encaja(documentos().at(0).estado, "Sincronizado (##:##:## UTC)"));
}

}  // namespace
}  // namespace quendra::pruebas
