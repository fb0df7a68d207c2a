#include "app/arranque/arranque.h"

int main(int argc, char** argv) { return quendra::inicio_programa(argc, argv); }
