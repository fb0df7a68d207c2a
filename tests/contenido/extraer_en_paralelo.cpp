// Runs one contenido_extraer per key, all at once on the application's pools, writes each answer's
// state word (in the keys' order) and then the process's peak resident size (kibibytes) to the
// report, so a test can hold the memory of many extractions at once against a bound.
//
//   extraer_en_paralelo <report> <server> <document name> <key>...

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "acciones/contenido/indexado.h"
#include "app/arranque/runtime.h"

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::string servidor = argv[2];
    const std::string nombre = argv[3];
    const std::vector<std::string> claves(argv + 4, argv + argc);

    // The pool sizes of the application on an eight-core machine.
    quendra::Runtime runtime(quendra::OpcionesRuntime{16, 32});
    quendra::EntornoContenido entorno;
    entorno.en_tarea = [&](std::function<void()> t) { runtime.lanzar(std::move(t)); };
    entorno.en_bloqueante = [&](std::function<void()> t) { runtime.lanzar_bloqueante(std::move(t)); };
    entorno.admitir_servidor = [](std::string_view s) -> std::expected<std::string, std::string> { return std::string(s); };

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> estados(claves.size());
    std::size_t respondidas = 0;
    for (std::size_t i = 0; i < claves.size(); ++i) {
        // As the dispatcher starts an asynchronous command: a task of its own.
        runtime.lanzar([&, i] {
            quendra::contenido_extraer(
                quendra::ParamsContenido{claves[i], nombre, servidor, "tok"}, entorno,
                [&, i](std::expected<quendra::ResultadoContenido, std::string> r) {
                    std::lock_guard l(m);
                    estados[i] = r ? r->estado : "fallo:" + r.error();
                    ++respondidas;
                    cv.notify_all();
                });
        });
    }
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return respondidas == claves.size(); });
    }
    runtime.detener();

    std::ofstream informe(argv[1]);
    for (const auto& e : estados) informe << e << "\n";
    long pico = -1;
    std::ifstream estado("/proc/self/status");
    for (std::string linea; std::getline(estado, linea);) {
        if (linea.starts_with("VmHWM:")) pico = std::stol(linea.substr(6));
    }
    informe << pico << "\n";
    return 0;
}
