/*
 * Reads the document server's answers into their records and writes the one request body it is
 * sent. Each answer has a field table that lists its fields in array order and is fed to
 * leer_registro. The four answers without defaults also pass an array-length check, while
 * ConfigContenido is read plainly. segundos_de_dias turns a day count into seconds without
 * wrapping.
 */
#include "registros/servidor_respuestas.h"

#include <limits>

#include "registros/registro.h"

namespace quendra {

namespace {

constexpr CampoJson<RespuestaRenovar> campos_renovar[] = {campo<&RespuestaRenovar::token>("token")};
constexpr DefinicionRegistro<RespuestaRenovar> def_renovar{"RespuestaRenovar", campos_renovar};

constexpr CampoJson<RespuestaBloqueo> campos_bloqueo[] = {campo<&RespuestaBloqueo::por>("por")};
constexpr DefinicionRegistro<RespuestaBloqueo> def_bloqueo{"RespuestaBloqueo", campos_bloqueo};

constexpr CampoJson<RespuestaElemento> campos_elemento[] = {
    campo<&RespuestaElemento::estado>("estado"),
    campo<&RespuestaElemento::clave>("clave"),
};
constexpr DefinicionRegistro<RespuestaElemento> def_elemento{"RespuestaElemento", campos_elemento};

constexpr CampoJson<RespuestaTempDias> campos_temp_dias[] = {campo<&RespuestaTempDias::tempDias>("tempDias")};
constexpr DefinicionRegistro<RespuestaTempDias> def_temp_dias{"RespuestaTempDias", campos_temp_dias};

constexpr CampoJson<ConfigContenido> campos_contenido[] = {
    campo_defecto<&ConfigContenido::contenido>("contenido"),
    campo_defecto<&ConfigContenido::filtros>("filtros"),
    campo_defecto<&ConfigContenido::planas>("planas"),
};
constexpr DefinicionRegistro<ConfigContenido> def_contenido{"ConfigContenido", campos_contenido};

// These answers have no defaults of their own: in the array form an optional field must still be
// there (as null), so an array shorter than the record fails even where the object form would not.
template <class R>
ResultadoJson leer_respuesta_completa(const ValorJson& v, const DefinicionRegistro<R>& def, R& destino) {
    // Decodes into a fresh record so that destino keeps its previous value when reading or the
    // length check fails.
    R r{};
    if (auto ok = leer_registro(v, def, r); !ok) return ok;
    // Runs only after leer_registro accepted the value. For example, ["creado"] as a
    // RespuestaElemento has 1 element for 2 fields and fails here with the length error, reported
    // at v.fin.
    if (v.tipo == TipoJson::lista && tamano_lista(v) < def.campos.size()) {
        return std::unexpected(error_longitud(
            tamano_lista(v), detalle_registro::texto_struct_con(def.nombre, def.campos.size()), v.fin));
    }
    destino = std::move(r);
    return {};
}

}  // namespace

ResultadoJson leer_json(const ValorJson& v, RespuestaRenovar& r) { return leer_respuesta_completa(v, def_renovar, r); }
ResultadoJson leer_json(const ValorJson& v, RespuestaBloqueo& r) { return leer_respuesta_completa(v, def_bloqueo, r); }
ResultadoJson leer_json(const ValorJson& v, RespuestaElemento& r) {
    return leer_respuesta_completa(v, def_elemento, r);
}
ResultadoJson leer_json(const ValorJson& v, RespuestaTempDias& r) {
    return leer_respuesta_completa(v, def_temp_dias, r);
}
// No length check here: every field uses campo_defecto, so a short array or a missing key leaves
// false and empty lists.
ResultadoJson leer_json(const ValorJson& v, ConfigContenido& r) { return leer_registro(v, def_contenido, r); }

std::uint64_t segundos_de_dias(std::uint64_t dias) {
    constexpr std::uint64_t dia = 86400;
    constexpr std::uint64_t maximo = std::numeric_limits<std::uint64_t>::max();
    // Compares against maximo / dia before multiplying, so the product can never overflow; any
    // larger count answers maximo. For example, 2 days gives 172800.
    return dias > maximo / dia ? maximo : dias * dia;
}

void escribir_json(std::string& salida, const PeticionElemento& p) {
    // Fields are appended to salida in the order they are named, and cerrar finishes the object
    // after the optional ones.
    ObjetoJson o(salida);
    o.campo("carpetaDestino", p.carpetaDestino)
        .campo("carpetaPadre", p.carpetaPadre)
        .campo("tipo", p.tipo)
        .campo("nombre", p.nombre);
    // Optional fields are written only when set, so an absent value produces no key at all rather
    // than null.
    if (p.tamano) o.campo("tamano", *p.tamano);
    if (p.resolucion) o.campo("resolucion", *p.resolucion);
    o.cerrar();
}

}  // namespace quendra
