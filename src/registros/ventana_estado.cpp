#include "registros/ventana_estado.h"

#include "registros/registro.h"

namespace quendra {

namespace {
// The whole record has a default, so a short array or a missing key is never a failure.
constexpr CampoJson<Estado> campos_estado[] = {
    campo<&Estado::x>("x"),
    campo<&Estado::y>("y"),
    campo<&Estado::ancho>("ancho"),
    campo<&Estado::alto>("alto"),
    campo_defecto<&Estado::maximizada>("maximizada"),
    campo_defecto<&Estado::pin>("pin"),
};
constexpr DefinicionRegistro<Estado> def_estado{"Estado", campos_estado};
}  // namespace

ResultadoJson leer_json(const ValorJson& v, Estado& r) { return leer_registro(v, def_estado, r); }
void escribir_json(std::string& salida, const Estado& r) { escribir_registro(salida, def_estado, r); }

}  // namespace quendra
