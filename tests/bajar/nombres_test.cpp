// One download whose list holds a name and that same name with the partial files' suffix (a folder
// upload sends a partial file a paused download left, and a server may list any name), run by the
// real download process with its four workers: each entry ends with its own document's bytes, under
// every name policy, whichever of the two is listed first and whichever is saved first.

#include <thread>

#include "hijo.h"
#include "soporte/espera.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

class NombreDeParcial : public Muerte {};

TEST_P(NombreDeParcial, CadaEntradaGuardaSusBytesConCualquierPoliticaYOrden) {
    std::mt19937 azar(73);
    const std::string largo = bytes_de(256 * 1024, azar);
    const std::string corto = bytes_de(3000, azar);
    // How the long document's transfer is held until the short one is saved under its name: at its
    // first piece (its partial file already made), or before its answer (none made yet).
    enum class Retencion { TrasElPrimerTrozo, AntesDeResponder };
    int n = 0;
    for (const char* politica : {"copia", "omitir", "sobrescribir"}) {
        for (const bool largo_primero : {true, false}) {
            for (const auto retencion : {Retencion::TrasElPrimerTrozo, Retencion::AntesDeResponder}) {
                SCOPED_TRACE(std::string(politica) + (largo_primero ? ", a.txt primero" : ", a.txt.qebpart primero") +
                             (retencion == Retencion::TrasElPrimerTrozo ? ", tras el primer trozo"
                                                                        : ", antes de responder"));
                const std::string sufijo = std::to_string(n++);
                const fs::path app_dir = entorno.raiz() / ("app-" + sufijo);
                const fs::path destino = entorno.raiz() / ("destino-" + sufijo);
                fs::create_directories(destino);
                servidor.anadir_documento("largo" + sufijo, largo);
                servidor.anadir_documento("corto" + sufijo, corto);

                // Released once the short document is saved under its own name (the bound only
                // keeps a broken run from hanging).
                std::atomic<bool> suelto{false};
                auto corto_guardado = [&] {
                    std::error_code ec;
                    return fs::is_regular_file(destino / "a.txt.qebpart", ec) &&
                           leer_fichero(destino / "a.txt.qebpart") == corto;
                };
                Ajuste a;
                if (retencion == Retencion::TrasElPrimerTrozo) {
                    a.trozo = 4096;
                    a.tras_trozo = [&](std::uint64_t enviados) {
                        if (enviados <= 4096) (void)esperar_condicion([&] { return suelto.load(); }, std::chrono::seconds(15));
                    };
                } else {
                    a.puerta = true;
                }
                servidor.ajustar("GET", "/api/documentos/largo" + sufijo, a);
                std::thread vigia([&] {
                    (void)esperar_condicion(corto_guardado, std::chrono::seconds(15));
                    suelto = true;
                    if (retencion == Retencion::AntesDeResponder) {
                        (void)servidor.esperar_retenidas(1, std::chrono::seconds(5));
                        servidor.abrir_puertas();
                    }
                });

                const std::string par_largo = "largo" + sufijo + "=a.txt";
                const std::string par_corto = "corto" + sufijo + "=a.txt.qebpart";
                const std::vector<std::string> pares = largo_primero ? std::vector{par_largo, par_corto}
                                                                     : std::vector{par_corto, par_largo};
                EXPECT_EQ(correr(app_dir, destino, pares, {"--politica", politica}), 0);
                vigia.join();
                servidor.quitar_ajustes();

                EXPECT_EQ(res_en(app_dir), "11");
                EXPECT_EQ(nombres_en(destino), (std::set<std::string>{"a.txt", "a.txt.qebpart"}));
                EXPECT_EQ(sha256(leer_fichero(destino / "a.txt")), sha256(largo));
                EXPECT_EQ(sha256(leer_fichero(destino / "a.txt.qebpart")), sha256(corto));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modos, NombreDeParcial, ::testing::Values(true, false),
                         [](const auto& i) { return std::string(i.param ? "con_marcas" : "sin_marcas"); });

}  // namespace
}  // namespace quendra::pruebas
