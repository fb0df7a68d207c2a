/*
 * Binds each event payload record to its JSON form. A constant table per record pairs each member
 * with its key, and a definition joins the record's name to that table. Every leer_json and
 * escribir_json overload here only forwards to leer_registro or escribir_registro with the
 * matching definition. A key is therefore renamed, or a member added, by editing its table entry
 * alone.
 */
#include "registros/eventos.h"

#include "registros/registro.h"

namespace quendra {

namespace {

// Each entry ties a member pointer to a key string; every key in these tables equals its member's
// name.
constexpr CampoJson<DocumentoLista> campos_documento_lista[] = {
    campo<&DocumentoLista::clave>("clave"),
    campo<&DocumentoLista::nombre>("nombre"),
    campo<&DocumentoLista::ruta>("ruta"),
    campo<&DocumentoLista::estado>("estado"),
};
// The record name and its table, handed together to the generic reader and writer.
constexpr DefinicionRegistro<DocumentoLista> def_documento_lista{"DocumentoLista", campos_documento_lista};

constexpr CampoJson<ProgresoElementos> campos_progreso_elementos[] = {
    campo<&ProgresoElementos::hechos>("hechos"),
    campo<&ProgresoElementos::total>("total"),
    campo<&ProgresoElementos::actual>("actual"),
    campo<&ProgresoElementos::subida>("subida"),
};
constexpr DefinicionRegistro<ProgresoElementos> def_progreso_elementos{"ProgresoElementos", campos_progreso_elementos};

// Same keys as the element progress table, with completado placed between actual and subida and
// 64-bit hechos and total.
constexpr CampoJson<ProgresoBytes> campos_progreso_bytes[] = {
    campo<&ProgresoBytes::hechos>("hechos"),
    campo<&ProgresoBytes::total>("total"),
    campo<&ProgresoBytes::actual>("actual"),
    campo<&ProgresoBytes::completado>("completado"),
    campo<&ProgresoBytes::subida>("subida"),
};
constexpr DefinicionRegistro<ProgresoBytes> def_progreso_bytes{"ProgresoBytes", campos_progreso_bytes};

// Only two entries: the 32-bit id that the page answers with, and the name.
constexpr CampoJson<ConflictoDetectado> campos_conflicto_detectado[] = {
    campo<&ConflictoDetectado::id>("id"),
    campo<&ConflictoDetectado::nombre>("nombre"),
};
constexpr DefinicionRegistro<ConflictoDetectado> def_conflicto_detectado{"ConflictoDetectado", campos_conflicto_detectado};

// Nine entries: three texts, three ContadorU32 counts, the two byte totals and the first error
// text.
constexpr CampoJson<ResumenBajada> campos_resumen_bajada[] = {
    campo<&ResumenBajada::id>("id"),
    campo<&ResumenBajada::destino>("destino"),
    campo<&ResumenBajada::estado>("estado"),
    campo<&ResumenBajada::total>("total"),
    campo<&ResumenBajada::hechos>("hechos"),
    campo<&ResumenBajada::errores>("errores"),
    campo<&ResumenBajada::bytes_total>("bytes_total"),
    campo<&ResumenBajada::bytes_hechos>("bytes_hechos"),
    campo<&ResumenBajada::primer_error>("primer_error"),
};
constexpr DefinicionRegistro<ResumenBajada> def_resumen_bajada{"ResumenBajada", campos_resumen_bajada};

constexpr CampoJson<ProgresoHerramienta> campos_progreso_herramienta[] = {
    campo<&ProgresoHerramienta::id>("id"),
    campo<&ProgresoHerramienta::fase>("fase"),
    campo<&ProgresoHerramienta::hecho>("hecho"),
    campo<&ProgresoHerramienta::total>("total"),
};
constexpr DefinicionRegistro<ProgresoHerramienta> def_progreso_herramienta{"ProgresoHerramienta", campos_progreso_herramienta};

// Three flags and the error text, in that order.
constexpr CampoJson<EstadoArrastre> campos_estado_arrastre[] = {
    campo<&EstadoArrastre::preparado>("preparado"),
    campo<&EstadoArrastre::iniciado>("iniciado"),
    campo<&EstadoArrastre::aceptado>("aceptado"),
    campo<&EstadoArrastre::error>("error"),
};
constexpr DefinicionRegistro<EstadoArrastre> def_estado_arrastre{"EstadoArrastre", campos_estado_arrastre};

}  // namespace

// Readers: each fills r from one parsed value and returns whatever leer_registro reports for that
// definition.
ResultadoJson leer_json(const ValorJson& v, DocumentoLista& r) { return leer_registro(v, def_documento_lista, r); }
ResultadoJson leer_json(const ValorJson& v, ProgresoElementos& r) { return leer_registro(v, def_progreso_elementos, r); }
ResultadoJson leer_json(const ValorJson& v, ProgresoBytes& r) { return leer_registro(v, def_progreso_bytes, r); }
ResultadoJson leer_json(const ValorJson& v, ConflictoDetectado& r) { return leer_registro(v, def_conflicto_detectado, r); }
ResultadoJson leer_json(const ValorJson& v, ResumenBajada& r) { return leer_registro(v, def_resumen_bajada, r); }
ResultadoJson leer_json(const ValorJson& v, ProgresoHerramienta& r) { return leer_registro(v, def_progreso_herramienta, r); }
ResultadoJson leer_json(const ValorJson& v, EstadoArrastre& r) { return leer_registro(v, def_estado_arrastre, r); }

// Writers: each appends the record through escribir_registro, using the same table the matching
// reader uses, so both sides agree on the keys.
void escribir_json(std::string& s, const DocumentoLista& r) { escribir_registro(s, def_documento_lista, r); }
void escribir_json(std::string& s, const ProgresoElementos& r) { escribir_registro(s, def_progreso_elementos, r); }
void escribir_json(std::string& s, const ProgresoBytes& r) { escribir_registro(s, def_progreso_bytes, r); }
void escribir_json(std::string& s, const ConflictoDetectado& r) { escribir_registro(s, def_conflicto_detectado, r); }
void escribir_json(std::string& s, const ResumenBajada& r) { escribir_registro(s, def_resumen_bajada, r); }
void escribir_json(std::string& s, const ProgresoHerramienta& r) { escribir_registro(s, def_progreso_herramienta, r); }
void escribir_json(std::string& s, const EstadoArrastre& r) { escribir_registro(s, def_estado_arrastre, r); }

}  // namespace quendra
