// Sends one large payload to `contenido_extraer` from many calls at once, as a page would, with the
// application's pool sizes, and prints each reply and the growth of the process's peak resident size
// (kibibytes) over what it held before the payloads were made, so a test can hold the memory the
// calls take against a bound.
//
//   despachar_y_medir <calls> <empty objects per payload> [members put before the objects]

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "comandos/despachador.h"
#include "llamar.h"
#include "soporte/aplicacion_prueba.h"

namespace {

long leer_kib(const char* campo) {
    std::ifstream estado("/proc/self/status");
    for (std::string linea; std::getline(estado, linea);) {
        if (linea.starts_with(campo)) return std::stol(linea.substr(std::string(campo).size()));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    const std::size_t llamadas = std::strtoul(argv[1], nullptr, 10);
    const std::size_t objetos = std::strtoul(argv[2], nullptr, 10);
    const long antes = leer_kib("VmRSS:");
    {
        // 16 task threads and 32 blocking ones: what the application picks on an 8-core machine.
        quendra::pruebas::AplicacionPrueba app({}, {16, 32});
        std::vector<std::future<std::string>> respuestas;
        std::string carga = "{" + std::string(argc == 4 ? argv[3] : "") + R"("x":[)";
        for (std::size_t i = 0; i < objetos; ++i) carga += i == 0 ? "{}" : ",{}";
        carga += "]}";
        for (std::size_t i = 0; i < llamadas; ++i) {
            auto promesa = std::make_shared<std::promise<std::string>>();
            respuestas.push_back(promesa->get_future());
            quendra::despachar_comando(app, {"contenido_extraer", carga, "main", "quendra-app://localhost",
                                             [promesa](quendra::RespuestaComando r) {
                                                 promesa->set_value(quendra::pruebas::como_texto(r));
                                             }});
        }
        for (auto& r : respuestas) std::printf("%s\n", r.get().c_str());
    }
    std::printf("pico %ld\n", leer_kib("VmHWM:") - antes);
    return 0;
}
