/*
 * Gives FicheroBajada its JSON reader and writer from one field table with keys c, r, t and m, in
 * that order. Both overloads forward to the generic registro functions.
 */
#include "registros/fichero_bajada.h"

#include "registros/registro.h"

namespace quendra {

namespace {
constexpr CampoJson<FicheroBajada> campos_fichero_bajada[] = {
    campo<&FicheroBajada::c>("c"),
    campo<&FicheroBajada::r>("r"),
    campo<&FicheroBajada::t>("t"),
    campo<&FicheroBajada::m>("m"),
};
constexpr DefinicionRegistro<FicheroBajada> def_fichero_bajada{"FicheroBajada", campos_fichero_bajada};
}  // namespace

ResultadoJson leer_json(const ValorJson& v, FicheroBajada& r) { return leer_registro(v, def_fichero_bajada, r); }
void escribir_json(std::string& s, const FicheroBajada& r) { escribir_registro(s, def_fichero_bajada, r); }

}  // namespace quendra
