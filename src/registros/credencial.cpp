/*
 * Binds Credencial's two keys, usuario and clave, to a field table and routes its reader and
 * writer through leer_registro and escribir_registro with that table.
 */
#include "registros/credencial.h"

#include "registros/registro.h"

namespace quendra {

namespace {
constexpr CampoJson<Credencial> campos_credencial[] = {
    campo<&Credencial::usuario>("usuario"),
    campo<&Credencial::clave>("clave"),
};
constexpr DefinicionRegistro<Credencial> def_credencial{"Credencial", campos_credencial};
}  // namespace

ResultadoJson leer_json(const ValorJson& v, Credencial& r) { return leer_registro(v, def_credencial, r); }
void escribir_json(std::string& salida, const Credencial& r) { escribir_registro(salida, def_credencial, r); }

}  // namespace quendra
