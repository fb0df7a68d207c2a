/*
 * Binds each command-argument record to a constant table of field descriptors and gives every
 * record a reader and a writer that hand that table to leer_registro or escribir_registro. Each
 * table is passed whole, so a struct field with no entry in its table is neither read nor written
 * by these functions. Fields marked in the header as defaulted are the ones built with
 * campo_defecto; every other field uses campo. A reader and a writer of the same record always
 * share one definition, so what is written uses the same keys that are read back.
 */
#include "registros/argumentos.h"

#include "registros/registro.h"

namespace quendra {

namespace {

// There are nine entries, one per field, and all use campo; the header makes every ConfigOcr field
// a std::optional. The same record appears as the config field of ParamsOcrDoc and
// ParamsReconocer.
constexpr CampoJson<ConfigOcr> campos_config_ocr[] = {
    campo<&ConfigOcr::dpi>("dpi"),
    campo<&ConfigOcr::idioma>("idioma"),
    campo<&ConfigOcr::ext>("ext"),
    campo<&ConfigOcr::img_ocr>("img_ocr"),
    campo<&ConfigOcr::param_ocr>("param_ocr"),
    campo<&ConfigOcr::compresion>("compresion"),
    campo<&ConfigOcr::extender_area>("extender_area"),
    campo<&ConfigOcr::tesseract_ver>("tesseract_ver"),
    campo<&ConfigOcr::imagemagick_ver>("imagemagick_ver"),
};
// Pairs the record name with its table; every definition in this file follows this pattern.
constexpr DefinicionRegistro<ConfigOcr> def_config_ocr{"ConfigOcr", campos_config_ocr};

// ZonaOcr and ZonaLectura share the id, area and pagina keys and differ only in psm versus
// mant_posicion. They are the element types of ParamsReconocer's two zone vectors.
constexpr CampoJson<ZonaOcr> campos_zona_ocr[] = {
    campo<&ZonaOcr::id>("id"),
    campo<&ZonaOcr::area>("area"),
    campo<&ZonaOcr::pagina>("pagina"),
    campo<&ZonaOcr::psm>("psm"),
};
constexpr DefinicionRegistro<ZonaOcr> def_zona_ocr{"ZonaOcr", campos_zona_ocr};

constexpr CampoJson<ZonaLectura> campos_zona_lectura[] = {
    campo<&ZonaLectura::id>("id"),
    campo<&ZonaLectura::area>("area"),
    campo<&ZonaLectura::pagina>("pagina"),
    campo<&ZonaLectura::mant_posicion>("mant_posicion"),
};
constexpr DefinicionRegistro<ZonaLectura> def_zona_lectura{"ZonaLectura", campos_zona_lectura};

// All seven entries use plain campo, including the std::optional desde and config.
constexpr CampoJson<ParamsOcrDoc> campos_params_ocr_doc[] = {
    campo<&ParamsOcrDoc::clave>("clave"),
    campo<&ParamsOcrDoc::nombre>("nombre"),
    campo<&ParamsOcrDoc::servidor>("servidor"),
    campo<&ParamsOcrDoc::token>("token"),
    campo<&ParamsOcrDoc::modo>("modo"),
    campo<&ParamsOcrDoc::desde>("desde"),
    campo<&ParamsOcrDoc::config>("config"),
};
constexpr DefinicionRegistro<ParamsOcrDoc> def_params_ocr_doc{"ParamsOcrDoc", campos_params_ocr_doc};

// automatica is the only entry here made with campo_defecto, matching the header's defaulted note;
// the other five use campo.
constexpr CampoJson<ParamsFirma> campos_params_firma[] = {
    campo<&ParamsFirma::id>("id"),
    campo<&ParamsFirma::clave>("clave"),
    campo<&ParamsFirma::nombre>("nombre"),
    campo<&ParamsFirma::servidor>("servidor"),
    campo<&ParamsFirma::token>("token"),
    campo_defecto<&ParamsFirma::automatica>("automatica"),
};
constexpr DefinicionRegistro<ParamsFirma> def_params_firma{"ParamsFirma", campos_params_firma};

// Shares the clave, nombre, servidor and token keys with the other Params records but has no id
// entry.
constexpr CampoJson<ParamsContenido> campos_params_contenido[] = {
    campo<&ParamsContenido::clave>("clave"),
    campo<&ParamsContenido::nombre>("nombre"),
    campo<&ParamsContenido::servidor>("servidor"),
    campo<&ParamsContenido::token>("token"),
};
constexpr DefinicionRegistro<ParamsContenido> def_params_contenido{"ParamsContenido", campos_params_contenido};

// zonas_texto and zonas_ocr use campo_defecto, matching their header notes (defaulted: empty),
// while config, although a std::optional, uses plain campo.
constexpr CampoJson<ParamsReconocer> campos_params_reconocer[] = {
    campo<&ParamsReconocer::id>("id"),
    campo<&ParamsReconocer::clave>("clave"),
    campo<&ParamsReconocer::nombre>("nombre"),
    campo<&ParamsReconocer::servidor>("servidor"),
    campo<&ParamsReconocer::token>("token"),
    campo_defecto<&ParamsReconocer::zonas_texto>("zonas_texto"),
    campo_defecto<&ParamsReconocer::zonas_ocr>("zonas_ocr"),
    campo<&ParamsReconocer::config>("config"),
};
constexpr DefinicionRegistro<ParamsReconocer> def_params_reconocer{"ParamsReconocer", campos_params_reconocer};

// Both entries use plain campo, so aplicar_a_todos is not marked defaulted despite its false
// initializer.
constexpr CampoJson<EleccionConflicto> campos_eleccion_conflicto[] = {
    campo<&EleccionConflicto::resolucion>("resolucion"),
    campo<&EleccionConflicto::aplicar_a_todos>("aplicar_a_todos"),
};
constexpr DefinicionRegistro<EleccionConflicto> def_eleccion_conflicto{"EleccionConflicto",
                                                                        campos_eleccion_conflicto};

// condicion and quitar use campo_defecto, the two fields the header marks as defaulted; cadena,
// tabla and clave use campo.
constexpr CampoJson<Conexion> campos_conexion[] = {
    campo<&Conexion::cadena>("cadena"),
    campo<&Conexion::tabla>("tabla"),
    campo<&Conexion::clave>("clave"),
    campo_defecto<&Conexion::condicion>("condicion"),
    campo_defecto<&Conexion::quitar>("quitar"),
};
constexpr DefinicionRegistro<Conexion> def_conexion{"Conexion", campos_conexion};

}  // namespace

// Each reader returns leer_registro's result unchanged; none adds checks of its own.
ResultadoJson leer_json(const ValorJson& v, ConfigOcr& r) { return leer_registro(v, def_config_ocr, r); }
ResultadoJson leer_json(const ValorJson& v, ZonaOcr& r) { return leer_registro(v, def_zona_ocr, r); }
ResultadoJson leer_json(const ValorJson& v, ZonaLectura& r) { return leer_registro(v, def_zona_lectura, r); }
ResultadoJson leer_json(const ValorJson& v, ParamsOcrDoc& r) { return leer_registro(v, def_params_ocr_doc, r); }
ResultadoJson leer_json(const ValorJson& v, ParamsFirma& r) { return leer_registro(v, def_params_firma, r); }
ResultadoJson leer_json(const ValorJson& v, ParamsContenido& r) {
    return leer_registro(v, def_params_contenido, r);
}
ResultadoJson leer_json(const ValorJson& v, ParamsReconocer& r) {
    return leer_registro(v, def_params_reconocer, r);
}
ResultadoJson leer_json(const ValorJson& v, EleccionConflicto& r) {
    return leer_registro(v, def_eleccion_conflicto, r);
}
ResultadoJson leer_json(const ValorJson& v, Conexion& r) { return leer_registro(v, def_conexion, r); }

// Each writer appends to the string it is given, through the same definition its matching reader
// uses.
void escribir_json(std::string& s, const ConfigOcr& r) { escribir_registro(s, def_config_ocr, r); }
void escribir_json(std::string& s, const ZonaOcr& r) { escribir_registro(s, def_zona_ocr, r); }
void escribir_json(std::string& s, const ZonaLectura& r) { escribir_registro(s, def_zona_lectura, r); }
void escribir_json(std::string& s, const ParamsOcrDoc& r) { escribir_registro(s, def_params_ocr_doc, r); }
void escribir_json(std::string& s, const ParamsFirma& r) { escribir_registro(s, def_params_firma, r); }
void escribir_json(std::string& s, const ParamsContenido& r) { escribir_registro(s, def_params_contenido, r); }
void escribir_json(std::string& s, const ParamsReconocer& r) { escribir_registro(s, def_params_reconocer, r); }
void escribir_json(std::string& s, const EleccionConflicto& r) { escribir_registro(s, def_eleccion_conflicto, r); }
void escribir_json(std::string& s, const Conexion& r) { escribir_registro(s, def_conexion, r); }

}  // namespace quendra
