// Runs one extraction in a process of its own, writes its text to a file and prints the outcome's
// kind, the text's size and the process's peak resident size (kibibytes), so a test can hold the
// memory an extraction takes against a bound. With `copias`, that many extractions of the file run
// at once on threads of their own (as the extraction turns let them), and the first one is told.
// An error's message goes to the text file.
//
//   extraer_y_medir <file> <document name> <text file> [copias]

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "acciones/contenido/extraccion.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    const std::string nombre = argv[2];
    const int copias = argc == 5 ? std::stoi(argv[4]) : 1;
    const quendra::ConfigContenido config{true, {quendra::extension_mayusculas(nombre)}, {}};
    std::vector<quendra::ResultadoExtraccion> resultados(static_cast<std::size_t>(copias));
    if (copias == 1) {
        // On this thread, as before there were copies: another thread reads with its own allocator arena.
        resultados[0] = quendra::extraer_texto(argv[1], nombre, config);
    } else {
        std::vector<std::jthread> hilos;
        for (int i = 0; i < copias; ++i) {
            hilos.emplace_back([&, i] { resultados[static_cast<std::size_t>(i)] = quendra::extraer_texto(argv[1], nombre, config); });
        }
    }
    const auto& r = resultados.front();
    std::string tipo = "otro";
    std::string texto;
    if (const auto* t = std::get_if<quendra::TextoExtraido>(&r)) {
        tipo = "texto";
        texto = t->texto;
    } else if (std::holds_alternative<quendra::SinTexto>(r)) {
        tipo = "sin_texto";
    } else if (const auto* e = std::get_if<quendra::ErrorExtraccion>(&r)) {
        tipo = "error";
        texto = e->mensaje;
    }
    std::ofstream(argv[3], std::ios::binary) << texto;
    long pico = -1;
    std::ifstream estado("/proc/self/status");
    for (std::string linea; std::getline(estado, linea);) {
        if (linea.starts_with("VmHWM:")) pico = std::stol(linea.substr(6));
    }
    std::printf("%s %zu %ld\n", tipo.c_str(), texto.size(), pico);
    return 0;
}
