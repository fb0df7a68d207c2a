#include "app/arranque/arranque.h"
#include "plataforma/argumentos.h"

int main(int argc, char** argv) {
    // First of all: a link's token must not sit in the public command line while start-up runs (it may
    // wait for an earlier process, or probe the machine, before the application object exists).
    // `argv` keeps private copies for the start and the hand-over to a running instance.
    quendra::ocultar_argumentos(argc, argv);
    return quendra::inicio_programa(argc, argv);
}
