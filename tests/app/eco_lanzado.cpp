// A stand-in for the application behind the launcher, without Qt: it takes its arguments as the
// application does, then writes into the folder $QUENDRA_PRUEBA_SALIDA what it got and what others
// see of it: "argumentos" (its arguments, each ended by a NUL), "linea" (its /proc cmdline),
// "entorno" (its /proc environ) and "variable" (the hand-over variable as getenv now sees it, when
// there is one). Then it ends with 0.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lanzador/entrega.h"

namespace {

std::string leer(const char* ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void escribir(const std::filesystem::path& ruta, const std::string& contenido) {
    std::ofstream(ruta, std::ios::binary) << contenido;
}

}  // namespace

int main(int argc, char** argv) {
    const auto a = quendra::argumentos_de_arranque(argc, argv);
    const char* salida = std::getenv("QUENDRA_PRUEBA_SALIDA");
    if (salida == nullptr) return 2;
    const std::filesystem::path carpeta = salida;
    std::string argumentos;
    for (int i = 0; i < a.argc; ++i) {
        argumentos += a.argv[i];
        argumentos.push_back('\0');
    }
    escribir(carpeta / "argumentos", argumentos);
    escribir(carpeta / "linea", leer("/proc/self/cmdline"));
    escribir(carpeta / "entorno", leer("/proc/self/environ"));
    if (const char* v = std::getenv(quendra::kVariableEntrega)) escribir(carpeta / "variable", v);
    return 0;
}
