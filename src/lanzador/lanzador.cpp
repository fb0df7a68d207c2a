// The program desktop entries, the link handler and earlier versions start: it takes its arguments
// out of its public command line before anything else (at its entry point, entrada.cpp), then
// becomes the application of its own folder with its program name alone, the arguments handed over
// in the environment (entrega.h). It is a static program of the C and C++ libraries only, so that
// nothing loads before that first step, where the application loads about a hundred libraries
// before its own first line.

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "lanzador/entrada.h"

int main(int argc, char** argv) {
    quendra::apartar_una_vez(argc, argv);
    const auto apartados = quendra::argumentos_apartados();
    if (apartados->largo > quendra::kTopeEntrega) {
        std::fprintf(stderr, "%s: los argumentos son demasiado largos para entregarlos (%zu bytes, %zu como mucho)\n",
                     quendra::kNombreLanzador, apartados->largo, quendra::kTopeEntrega);
        return 127;
    }
    const std::string entrega(apartados->texto, apartados->largo);

    // The application beside the real file, not beside the link that started it: the version
    // folder an update made holds both, so they always come from one version.
    char propio[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", propio, sizeof propio);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof propio)) {
        std::fprintf(stderr, "%s: no se pudo saber la ruta del programa: %s\n", quendra::kNombreLanzador,
                     n < 0 ? std::strerror(errno) : "ruta demasiado larga");
        return 127;
    }
    std::string aplicacion(propio, static_cast<std::size_t>(n));
    aplicacion.erase(aplicacion.rfind('/') + 1);
    aplicacion += quendra::kNombreAplicacion;

    // A copy inherited from elsewhere is replaced, never read by the application as ours.
    ::unsetenv(quendra::kVariableEntrega);
    if (::setenv(quendra::kVariableEntrega, entrega.c_str(), 1) != 0) {
        std::fprintf(stderr, "%s: no se pudieron entregar los argumentos: %s\n", quendra::kNombreLanzador,
                     std::strerror(errno));
        return 127;
    }
    // The program name stays as it was started: Qt names the windows' class after it, and a later
    // launch hands it to the running instance first.
    char* argumentos[] = {argc > 0 && argv[0] != nullptr ? argv[0] : aplicacion.data(), nullptr};
    ::execv(aplicacion.c_str(), argumentos);
    std::fprintf(stderr, "%s: no se pudo arrancar %s: %s\n", quendra::kNombreLanzador, aplicacion.c_str(),
                 std::strerror(errno));
    return 127;
}
