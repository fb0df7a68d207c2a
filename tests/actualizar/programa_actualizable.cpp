// The real program for the update's process test, with the test's own update key and certificate
// authority and no first wait before the watcher's check. Everything else is the product.

#include <chrono>
#include <cstdlib>

#include "app/arranque/arranque.h"

int main(int argc, char** argv) {
    quendra::AjustesActualizacion ajustes;
    if (const char* clave = std::getenv("QUENDRA_PRUEBA_CLAVE")) ajustes.clave_publica = clave;
    if (const char* autoridades = std::getenv("QUENDRA_PRUEBA_AUTORIDADES")) ajustes.autoridades = autoridades;
    ajustes.espera_inicial = std::chrono::seconds(0);
    return quendra::arrancar(argc, argv, ajustes);
}
