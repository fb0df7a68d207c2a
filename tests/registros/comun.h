#pragma once
// Helpers shared by the record tests: read a JSON text as T and answer either the record written
// back compactly or the reader's full error text, so one table row states one exact outcome.

#include <string>
#include <string_view>

#include "registros/escritor.h"
#include "registros/json.h"
#include "registros/lector.h"

namespace quendra::pruebas {

template <class T>
std::string leer_y_escribir(const ValorJson& v) {
    auto r = leer_como<T>(v);
    if (!r) return "error: " + texto_error_json(r.error());
    return a_json(*r);
}

// The text parsed as a command payload would be, then read as T.
template <class T>
std::string leer_argumento(std::string_view texto) {
    auto v = analizar_json(texto, ModoJson::argumentos);
    if (!v) return "sintaxis: " + texto_error_json(v.error());
    return leer_y_escribir<T>(*v);
}

// The text parsed as a stored file or server answer would be, then read as T.
template <class T>
std::string leer_almacenado(std::string_view texto) {
    auto v = analizar_json(texto, ModoJson::almacenado);
    if (!v) return "error: " + texto_error_json(v.error());
    return leer_y_escribir<T>(*v);
}

}  // namespace quendra::pruebas
