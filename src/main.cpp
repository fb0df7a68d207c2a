#include "app/arranque/arranque.h"
#include "lanzador/entrega.h"

int main(int argc, char** argv) {
    // First of all, before any thread or child exists: the arguments the launcher handed over,
    // taken out of the environment (started without it, this command line's own, moved out of the
    // public command line). A link's token then reaches neither the children's environment nor
    // anyone's view of this process.
    const auto argumentos = quendra::argumentos_de_arranque(argc, argv);
    return quendra::inicio_programa(argumentos.argc, argumentos.argv);
}
