/*
 * Runs one function on a new pthread whose stack size is set through its attributes, then joins
 * it, so the call returns only after the work ends.
 */
#include "app/arranque/hilo_pila.h"

#include <pthread.h>

#include <cstring>

namespace quendra {
namespace {

void* cuerpo(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

}  // namespace

std::expected<void, std::string> ejecutar_con_pila(std::size_t bytes, const std::function<void()>& trabajo) {
    pthread_attr_t atributos;
    if (int e = pthread_attr_init(&atributos); e != 0) return std::unexpected(std::strerror(e));
    int e = pthread_attr_setstacksize(&atributos, bytes);
    pthread_t hilo{};
    // The const is cast away only to fit the void* argument; cuerpo casts it back to const before
    // calling.
    if (e == 0) e = pthread_create(&hilo, &atributos, cuerpo, const_cast<std::function<void()>*>(&trabajo));
    pthread_attr_destroy(&atributos);
    if (e != 0) return std::unexpected(std::strerror(e));
    pthread_join(hilo, nullptr);
    return {};
}

}  // namespace quendra
