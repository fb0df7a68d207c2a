// Runs one extraction in a process of its own, writes its text to a file and prints the outcome's
// kind, the text's size and the process's peak resident size (kibibytes), so a test can hold the
// memory an extraction takes against a bound.
//
//   extraer_y_medir <file> <document name> <text file>

#include <cstdio>
#include <fstream>
#include <string>

#include "acciones/contenido/extraccion.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string nombre = argv[2];
    const quendra::ConfigContenido config{true, {quendra::extension_mayusculas(nombre)}, {}};
    const auto r = quendra::extraer_texto(argv[1], nombre, config);
    std::string tipo = "otro";
    std::string texto;
    if (const auto* t = std::get_if<quendra::TextoExtraido>(&r)) {
        tipo = "texto";
        texto = t->texto;
    } else if (std::holds_alternative<quendra::SinTexto>(r)) {
        tipo = "sin_texto";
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
