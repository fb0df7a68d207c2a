/*
 * Gives ConfigAuto its JSON reader and writer from a three-entry field table (activo, ruta,
 * alias). Both overloads forward to the generic registro functions.
 */
#include "registros/firma_ajustes.h"

#include "registros/registro.h"

namespace quendra {

namespace {
constexpr CampoJson<ConfigAuto> campos_config_auto[] = {
    campo<&ConfigAuto::activo>("activo"),
    campo<&ConfigAuto::ruta>("ruta"),
    campo<&ConfigAuto::alias>("alias"),
};
constexpr DefinicionRegistro<ConfigAuto> def_config_auto{"ConfigAuto", campos_config_auto};
}  // namespace

ResultadoJson leer_json(const ValorJson& v, ConfigAuto& r) { return leer_registro(v, def_config_auto, r); }
void escribir_json(std::string& salida, const ConfigAuto& r) { escribir_registro(salida, def_config_auto, r); }

}  // namespace quendra
