#pragma once
// Settings of the automatic signing mode, kept in "firma_auto.json". The certificate's password is
// not here: it lives in the credential store.
//
// All three keys required; array form exactly [activo, ruta, alias]. Read with
// leer_registro_de_texto<ConfigAuto> (registro.h); the fallback for a missing or bad file (off, no
// certificate) belongs to the signing code, not to this record. Written with a_json.

#include <string>

#include "registros/lector.h"

namespace quendra {

struct ConfigAuto {
    bool activo = false;
    std::string ruta;   // certificate file
    std::string alias;  // certificate's alias inside it
    bool operator==(const ConfigAuto&) const = default;
};

ResultadoJson leer_json(const ValorJson& v, ConfigAuto& r);
void escribir_json(std::string& salida, const ConfigAuto& r);

}  // namespace quendra
