/*
 * Binds each answer record to a field table and routes its leer_json and escribir_json overloads
 * through leer_registro and escribir_registro. A table's order is both the written key order and
 * the position order for array-form reading, so reordering a table changes the output and the
 * arrays accepted. Every field here is made with campo, never campo_defecto: a member that is not
 * a std::optional is required, and its initializer in the struct never stands in for an absent
 * key. The tables sit in an anonymous namespace, so other files reach them only through the
 * overloads.
 */
#include "registros/resultados.h"

#include "registros/registro.h"

namespace quendra {

namespace {

// All four fields are required, so an object lacking "modificado" fails with "missing field
// `modificado`". The array form needs exactly four elements: three gives "invalid length 3,
// expected struct FicheroElegido with 4 elements", and a fifth is refused as extra.
constexpr CampoJson<FicheroElegido> campos_fichero_elegido[] = {
    campo<&FicheroElegido::ruta>("ruta"),
    campo<&FicheroElegido::nombre>("nombre"),
    campo<&FicheroElegido::tam>("tam"),
    campo<&FicheroElegido::modificado>("modificado"),
};
// The name is what refusals quote: a string given for this record yields "invalid type: <found>,
// expected struct FicheroElegido".
constexpr DefinicionRegistro<FicheroElegido> def_fichero_elegido{"FicheroElegido", campos_fichero_elegido};

// Keys are matched by plain string_view equality, so a JSON key must equal "k" or "t" exactly; any
// other key is skipped.
constexpr CampoJson<FilaLista> campos_fila_lista[] = {
    campo<&FilaLista::k>("k"),
    campo<&FilaLista::t>("t"),
};
constexpr DefinicionRegistro<FilaLista> def_fila_lista{"FilaLista", campos_fila_lista};

// Both maps are required. A value inside either map that is not a string fails the whole record,
// not just that entry.
constexpr CampoJson<ResultadoReconocer> campos_resultado_reconocer[] = {
    campo<&ResultadoReconocer::textos>("textos"),
    campo<&ResultadoReconocer::errores>("errores"),
};
constexpr DefinicionRegistro<ResultadoReconocer> def_resultado_reconocer{"ResultadoReconocer", campos_resultado_reconocer};

constexpr CampoJson<TextoZona> campos_texto_zona[] = {
    campo<&TextoZona::id>("id"),
    campo<&TextoZona::texto>("texto"),
    campo<&TextoZona::error>("error"),
};
constexpr DefinicionRegistro<TextoZona> def_texto_zona{"TextoZona", campos_texto_zona};

// All three members are std::optional, so campo marks them optional. The minimum array length is
// 0, [] and {} both read as all none, and writing puts none out as null, as in
// {"imagemagick":null,...}.
constexpr CampoJson<EstadoOcr> campos_estado_ocr[] = {
    campo<&EstadoOcr::imagemagick>("imagemagick"),
    campo<&EstadoOcr::ghostscript>("ghostscript"),
    campo<&EstadoOcr::tesseract>("tesseract"),
};
constexpr DefinicionRegistro<EstadoOcr> def_estado_ocr{"EstadoOcr", campos_estado_ocr};

// The initializers false, false and empty do not make these fields defaulted. {"configurado":true}
// alone still fails with "missing field `activo`", because absent required fields are checked in
// declaration order.
constexpr CampoJson<EstadoFirmaAuto> campos_estado_firma_auto[] = {
    campo<&EstadoFirmaAuto::configurado>("configurado"),
    campo<&EstadoFirmaAuto::activo>("activo"),
    campo<&EstadoFirmaAuto::fichero>("fichero"),
};
constexpr DefinicionRegistro<EstadoFirmaAuto> def_estado_firma_auto{"EstadoFirmaAuto", campos_estado_firma_auto};

// tam is read as u64, so -1 gives "invalid value: integer `-1`, expected u64" and a fractional
// value is refused as the wrong type.
constexpr CampoJson<ResultadoFirma> campos_resultado_firma[] = {
    campo<&ResultadoFirma::id>("id"),
    campo<&ResultadoFirma::nombre_firmado>("nombre_firmado"),
    campo<&ResultadoFirma::tam>("tam"),
};
constexpr DefinicionRegistro<ResultadoFirma> def_resultado_firma{"ResultadoFirma", campos_resultado_firma};

constexpr CampoJson<ResultadoContenido> campos_resultado_contenido[] = {
    campo<&ResultadoContenido::estado>("estado"),
    campo<&ResultadoContenido::detalle>("detalle"),
};
constexpr DefinicionRegistro<ResultadoContenido> def_resultado_contenido{"ResultadoContenido", campos_resultado_contenido};

// A key not in this table, such as "extra", is skipped whatever it holds. A repeated "pin" in
// stored text gives "duplicate field `pin`".
constexpr CampoJson<EstadoVentanaFlotante> campos_estado_ventana_flotante[] = {
    campo<&EstadoVentanaFlotante::abierta>("abierta"),
    campo<&EstadoVentanaFlotante::pin>("pin"),
};
constexpr DefinicionRegistro<EstadoVentanaFlotante> def_estado_ventana_flotante{"EstadoVentanaFlotante", campos_estado_ventana_flotante};

constexpr CampoJson<FicheroPortapapeles> campos_fichero_portapapeles[] = {
    campo<&FicheroPortapapeles::ruta>("ruta"),
    campo<&FicheroPortapapeles::rel>("rel"),
    campo<&FicheroPortapapeles::tam>("tam"),
    campo<&FicheroPortapapeles::modificado>("modificado"),
};
constexpr DefinicionRegistro<FicheroPortapapeles> def_fichero_portapapeles{"FicheroPortapapeles", campos_fichero_portapapeles};

// ficheros is read element by element through the FicheroPortapapeles overload below, which the
// unqualified leer_json call in the vector reader finds. The first bad entry ends the reading of
// the whole record.
constexpr CampoJson<ListaPortapapeles> campos_lista_portapapeles[] = {
    campo<&ListaPortapapeles::ficheros>("ficheros"),
    campo<&ListaPortapapeles::carpetas>("carpetas"),
    campo<&ListaPortapapeles::vacias>("vacias"),
    campo<&ListaPortapapeles::truncado>("truncado"),
};
constexpr DefinicionRegistro<ListaPortapapeles> def_lista_portapapeles{"ListaPortapapeles", campos_lista_portapapeles};

constexpr CampoJson<EstadoOcrDoc> campos_estado_ocr_doc[] = {
    campo<&EstadoOcrDoc::activo>("activo"),
    campo<&EstadoOcrDoc::pagina>("pagina"),
    campo<&EstadoOcrDoc::total>("total"),
};
constexpr DefinicionRegistro<EstadoOcrDoc> def_estado_ocr_doc{"EstadoOcrDoc", campos_estado_ocr_doc};

// Six required fields. In array form the elements map by position, so they must come as paginas,
// desde, total, cancelado, es_pdf, avisos.
constexpr CampoJson<ResultadoOcrDoc> campos_resultado_ocr_doc[] = {
    campo<&ResultadoOcrDoc::paginas>("paginas"),
    campo<&ResultadoOcrDoc::desde>("desde"),
    campo<&ResultadoOcrDoc::total>("total"),
    campo<&ResultadoOcrDoc::cancelado>("cancelado"),
    campo<&ResultadoOcrDoc::es_pdf>("es_pdf"),
    campo<&ResultadoOcrDoc::avisos>("avisos"),
};
constexpr DefinicionRegistro<ResultadoOcrDoc> def_resultado_ocr_doc{"ResultadoOcrDoc", campos_resultado_ocr_doc};

// mb takes any JSON number, so 12 reads as 12.0.
constexpr CampoJson<EstadoHerramienta> campos_estado_herramienta[] = {
    campo<&EstadoHerramienta::id>("id"),
    campo<&EstadoHerramienta::nombre>("nombre"),
    campo<&EstadoHerramienta::instalado>("instalado"),
    campo<&EstadoHerramienta::mb>("mb"),
};
constexpr DefinicionRegistro<EstadoHerramienta> def_estado_herramienta{"EstadoHerramienta", campos_estado_herramienta};

constexpr CampoJson<ConflictosBajada> campos_conflictos_bajada[] = {
    campo<&ConflictosBajada::conflictos>("conflictos"),
    campo<&ConflictosBajada::largas>("largas"),
};
constexpr DefinicionRegistro<ConflictosBajada> def_conflictos_bajada{"ConflictosBajada", campos_conflictos_bajada};

// Four optional members, so an array ["x"] gives poppler "x" and the other three none. Five
// elements exceed the table and are refused.
constexpr CampoJson<EstadoLectura> campos_estado_lectura[] = {
    campo<&EstadoLectura::poppler>("poppler"),
    campo<&EstadoLectura::xpdf>("xpdf"),
    campo<&EstadoLectura::tesseract>("tesseract"),
    campo<&EstadoLectura::imagemagick>("imagemagick"),
};
constexpr DefinicionRegistro<EstadoLectura> def_estado_lectura{"EstadoLectura", campos_estado_lectura};

}  // namespace

// Each overload only forwards to leer_registro with its table. The destination changes only on
// success, because leer_registro fills a fresh record and moves it in at the end.
ResultadoJson leer_json(const ValorJson& v, FicheroElegido& r) { return leer_registro(v, def_fichero_elegido, r); }
ResultadoJson leer_json(const ValorJson& v, FilaLista& r) { return leer_registro(v, def_fila_lista, r); }
ResultadoJson leer_json(const ValorJson& v, ResultadoReconocer& r) { return leer_registro(v, def_resultado_reconocer, r); }
ResultadoJson leer_json(const ValorJson& v, TextoZona& r) { return leer_registro(v, def_texto_zona, r); }
ResultadoJson leer_json(const ValorJson& v, EstadoOcr& r) { return leer_registro(v, def_estado_ocr, r); }
ResultadoJson leer_json(const ValorJson& v, EstadoFirmaAuto& r) { return leer_registro(v, def_estado_firma_auto, r); }
ResultadoJson leer_json(const ValorJson& v, ResultadoFirma& r) { return leer_registro(v, def_resultado_firma, r); }
ResultadoJson leer_json(const ValorJson& v, ResultadoContenido& r) { return leer_registro(v, def_resultado_contenido, r); }
ResultadoJson leer_json(const ValorJson& v, EstadoVentanaFlotante& r) { return leer_registro(v, def_estado_ventana_flotante, r); }
ResultadoJson leer_json(const ValorJson& v, FicheroPortapapeles& r) { return leer_registro(v, def_fichero_portapapeles, r); }
ResultadoJson leer_json(const ValorJson& v, ListaPortapapeles& r) { return leer_registro(v, def_lista_portapapeles, r); }
ResultadoJson leer_json(const ValorJson& v, EstadoOcrDoc& r) { return leer_registro(v, def_estado_ocr_doc, r); }
ResultadoJson leer_json(const ValorJson& v, ResultadoOcrDoc& r) { return leer_registro(v, def_resultado_ocr_doc, r); }
ResultadoJson leer_json(const ValorJson& v, EstadoHerramienta& r) { return leer_registro(v, def_estado_herramienta, r); }
ResultadoJson leer_json(const ValorJson& v, ConflictosBajada& r) { return leer_registro(v, def_conflictos_bajada, r); }
ResultadoJson leer_json(const ValorJson& v, EstadoLectura& r) { return leer_registro(v, def_estado_lectura, r); }

// Each writer puts out every key of its table in table order, so the output holds all fields even
// when they are empty or none.
void escribir_json(std::string& s, const FicheroElegido& r) { escribir_registro(s, def_fichero_elegido, r); }
void escribir_json(std::string& s, const FilaLista& r) { escribir_registro(s, def_fila_lista, r); }
void escribir_json(std::string& s, const ResultadoReconocer& r) { escribir_registro(s, def_resultado_reconocer, r); }
void escribir_json(std::string& s, const TextoZona& r) { escribir_registro(s, def_texto_zona, r); }
void escribir_json(std::string& s, const EstadoOcr& r) { escribir_registro(s, def_estado_ocr, r); }
void escribir_json(std::string& s, const EstadoFirmaAuto& r) { escribir_registro(s, def_estado_firma_auto, r); }
void escribir_json(std::string& s, const ResultadoFirma& r) { escribir_registro(s, def_resultado_firma, r); }
void escribir_json(std::string& s, const ResultadoContenido& r) { escribir_registro(s, def_resultado_contenido, r); }
void escribir_json(std::string& s, const EstadoVentanaFlotante& r) { escribir_registro(s, def_estado_ventana_flotante, r); }
void escribir_json(std::string& s, const FicheroPortapapeles& r) { escribir_registro(s, def_fichero_portapapeles, r); }
void escribir_json(std::string& s, const ListaPortapapeles& r) { escribir_registro(s, def_lista_portapapeles, r); }
void escribir_json(std::string& s, const EstadoOcrDoc& r) { escribir_registro(s, def_estado_ocr_doc, r); }
void escribir_json(std::string& s, const ResultadoOcrDoc& r) { escribir_registro(s, def_resultado_ocr_doc, r); }
void escribir_json(std::string& s, const EstadoHerramienta& r) { escribir_registro(s, def_estado_herramienta, r); }
void escribir_json(std::string& s, const ConflictosBajada& r) { escribir_registro(s, def_conflictos_bajada, r); }
void escribir_json(std::string& s, const EstadoLectura& r) { escribir_registro(s, def_estado_lectura, r); }

}  // namespace quendra
