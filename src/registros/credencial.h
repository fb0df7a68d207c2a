#pragma once
// The user name and password that a server page keeps for its host: the secret of one credential-store
// entry, and the answer of the command that reads it back.
//
// Both keys required; array form exactly [usuario, clave]. Read from the secret's text with
// leer_registro_de_texto<Credencial> (registro.h); written with a_json as {"usuario":…,"clave":…}.

#include <string>

#include "registros/lector.h"

namespace quendra {

struct Credencial {
    std::string usuario;
    std::string clave;
    bool operator==(const Credencial&) const = default;
};

ResultadoJson leer_json(const ValorJson& v, Credencial& r);
void escribir_json(std::string& salida, const Credencial& r);

}  // namespace quendra
