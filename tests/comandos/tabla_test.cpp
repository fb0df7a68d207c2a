// The command table against the command list the pages rely on: every name, its mode, its arguments
// (keys, kinds, order) and its result kind.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comandos/tabla_comandos.h"

namespace quendra {
namespace {

// Short aliases keep each row of the expected list on one line.
constexpr Modo S = Modo::sincrono;
constexpr Modo A = Modo::asincrono;

// One row of the expected list; the table must match it field by field.
struct Esperado {
    const char* nombre;
    Modo modo;
    const char* argumentos;  // in decoding order: "app", "ventana", "estado=<Type>", "<key>:<kind>"
    // Compared verbatim with the command's `resultado` text.
    const char* resultado;
};

// The command list as pages and operations know it.
const std::vector<Esperado> kEsperada = {
    {"abrir_documento_cmd", S, "app params:map", "null"},
    {"abrir_rdp_cmd", S, "host:string usuario:string", "null"},
    {"abrir_url_cmd", S, "app url:string", "null"},
    {"arrastre_cancelar", S, "", "null"},
    {"arrastre_nativo", S, "app servidor:string token:string ficheros:[FicheroBajada]", "null"},
    {"autofirma_abrir_web", S, "", "null"},
    {"autofirma_estado", S, "", "string?"},
    {"autofirma_firmar", A, "app p:ParamsFirma", "ResultadoFirma"},
    {"autofirma_instalar", A, "app", "string"},
    {"autofirma_leer", S, "id:string nombre:string", "bytes"},
    {"autofirma_limpiar", S, "id:string", "null"},
    {"bajada_anadir", S, "id:string ficheros:[FicheroBajada] carpetas:[string]", "null"},
    {"bajada_cancelar", S, "app id:string", "null"},
    {"bajada_comprimir", A, "app id:string temporal:string nombre:string", "string"},
    {"bajada_crear", S, "app destino:string servidor:string token:string bytesTotal:u64", "string"},
    {"bajada_descartar", S, "id:string", "null"},
    {"bajada_estado", S, "", "[ResumenBajada]"},
    {"bajada_iniciar", S, "app id:string politica:string", "null"},
    {"bajada_pausar", S, "id:string", "null"},
    {"bajada_reanudar", S, "app id:string token:string? servidor:string?", "null"},
    {"bajada_resumen", S, "id:string", "ConflictosBajada"},
    {"bajada_trazas", S, "id:string", "[string]"},
    {"bajada_trazas_ok", S, "id:string claves:[string]", "null"},
    {"bajada_zip_limpiar", S, "id:string temporal:string", "null"},
    {"borrar_credencial_cmd", S, "ventana", "boolean"},
    {"buscar_actualizacion_cmd", A, "app", "string"},
    {"chat_ventana_abrir", A, "app", "null"},
    {"chat_ventana_cerrar", A, "app", "null"},
    {"chat_ventana_estado", S, "app", "EstadoVentanaFlotante"},
    {"chat_ventana_pin", S, "app encima:boolean", "null"},
    {"contenido_extraer", A, "app p:ParamsContenido", "ResultadoContenido"},
    {"destino_bajo_cursor", S, "", "string?"},
    {"elegir_fichero_cmd", A, "app", "FicheroElegido?"},
    {"espacio_libre", S, "destino:string", "u64"},
    {"firma_auto_activar", S, "app activo:boolean", "null"},
    {"firma_auto_elegir", A, "app", "string?"},
    {"firma_auto_estado", S, "app", "EstadoFirmaAuto"},
    {"firma_auto_guardar", A, "app ruta:string clave:string", "string"},
    {"firma_auto_quitar", S, "app", "null"},
    {"guardar_configuracion_cmd", A, "app servidor:string autoinicio:boolean?", "null"},
    {"guardar_credencial_cmd", S, "ventana usuario:string clave:string", "boolean"},
    {"guardar_y_mostrar", S, "app nombre:string datos:bytes", "string"},
    {"herramientas_estado", S, "", "[EstadoHerramienta]"},
    {"herramientas_instalar", A, "app id:string", "string"},
    {"lectura_estado", S, "", "EstadoLectura"},
    {"lectura_ocr_zonas", A, "app ruta:string zonas:[ZonaOcr] config:ConfigOcr?", "[TextoZona]"},
    {"lectura_reconocer", A, "app p:ParamsReconocer", "ResultadoReconocer"},
    {"lectura_texto_zonas", A, "app ruta:string zonas:[ZonaLectura]", "[TextoZona]"},
    {"leer_configuracion_cmd", S, "app", "string?"},
    {"leer_credencial_cmd", S, "ventana", "Credencial?"},
    {"listar_docs", A, "estado=EstadoAbrir", "[DocumentoLista]"},
    {"ocr_doc_cancelar", S, "", "null"},
    {"ocr_doc_estado", S, "", "EstadoOcrDoc"},
    {"ocr_documento", A, "app p:ParamsOcrDoc", "ResultadoOcrDoc"},
    {"ocr_estado", S, "config:ConfigOcr?", "EstadoOcr"},
    {"portapapeles_ficheros", A, "app", "ListaPortapapeles"},
    {"resolver_conflicto", S, "estado=EstadoSubir id:u32 eleccion:EleccionConflicto", "null"},
    {"sqlserver_fila", A, "app conexion:Conexion claveVal:string cols:[string]", "object"},
    {"sqlserver_listar", A, "app conexion:Conexion col:string", "[FilaLista]"},
    {"subir_carpeta_cmd", S, "app params:map", "null"},
    {"sugerencia_configuracion_cmd", S, "app", "SugerenciaConfiguracion"},
    {"version_cmd", S, "", "string"},
    {"vista_previa_abrir", A, "app estado=EstadoVistaPrevia", "null"},
    {"vista_previa_cerrar", A, "app estado=EstadoVistaPrevia", "null"},
    {"vista_previa_estado", S, "app", "EstadoVentanaFlotante"},
    {"vista_previa_mostrar", S, "app estado=EstadoVistaPrevia carga:any", "null"},
    {"vista_previa_pin", S, "app encima:boolean", "null"},
    {"vista_previa_ultimo", S, "estado=EstadoVistaPrevia", "any"},
};

// The asynchronous commands, as listed apart from the table.
const std::set<std::string> kAsincronos = {
    "autofirma_firmar", "autofirma_instalar", "bajada_comprimir", "buscar_actualizacion_cmd",
    "chat_ventana_abrir", "chat_ventana_cerrar", "contenido_extraer", "elegir_fichero_cmd",
    "firma_auto_elegir", "firma_auto_guardar", "guardar_configuracion_cmd", "herramientas_instalar",
    "lectura_ocr_zonas", "lectura_reconocer", "lectura_texto_zonas", "listar_docs",
    "ocr_documento", "portapapeles_ficheros", "sqlserver_fila", "sqlserver_listar",
    "vista_previa_abrir", "vista_previa_cerrar",
};

// Renders a command's argument descriptions in the notation of `Esperado::argumentos`, so a whole
// list compares as one string; e.g. an app argument followed by a JSON argument with key "id" and
// kind "string" gives "app id:string", and an empty list gives "", as for `version_cmd`.
std::string describir(const std::vector<DescripcionArgumento>& args) {
    std::string s;
    for (const auto& a : args) {
        // A space goes only between entries, never before the first, so the string has no leading
        // or trailing blank.
        if (!s.empty()) s += ' ';
        switch (a.clase) {
            case ClaseArgumento::app:
                s += "app";
                break;
            case ClaseArgumento::ventana:
                s += "ventana";
                break;
            // An injected state shows only its type, since it has no key.
            case ClaseArgumento::estado:
                s += "estado=" + std::string(a.tipo);
                break;
            // JSON arguments are the only ones rendered as key, colon and kind.
            case ClaseArgumento::json:
                s += std::string(a.clave) + ":" + std::string(a.tipo);
                break;
        }
    }
    return s;
}

// Sizes are compared first so that the loop covering every expected row also covers every table
// entry; each row is found by name and then checked against the same position, since the expected
// list is written in byte order of names and the table must keep that order.
TEST(TablaComandos, CadaComandoConSuModoArgumentosYResultado) {
    const auto& tabla = tabla_comandos();
    ASSERT_EQ(tabla.size(), kEsperada.size());
    for (std::size_t i = 0; i < kEsperada.size(); ++i) {
        const auto& e = kEsperada[i];
        SCOPED_TRACE(e.nombre);
        const Comando* c = buscar_comando(e.nombre);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->nombre, e.nombre);
        EXPECT_EQ(c->modo, e.modo);
        EXPECT_EQ(describir(c->argumentos), e.argumentos);
        EXPECT_EQ(c->resultado, e.resultado);
        EXPECT_EQ(tabla[i].nombre, e.nombre) << "the table keeps name order";
    }
}

// Collecting the asynchronous names from the table and comparing whole sets catches both a command
// wrongly made asynchronous and one wrongly made synchronous.
TEST(TablaComandos, LosAsincronosSonExactamenteLosVeintidos) {
    std::set<std::string> asincronos;
    for (const auto& c : tabla_comandos()) {
        if (c.modo == Modo::asincrono) asincronos.emplace(c.nombre);
    }
    EXPECT_EQ(asincronos, kAsincronos);
    // With 22 asynchronous commands, 46 synchronous ones make a table of 68 entries.
    EXPECT_EQ(tabla_comandos().size() - asincronos.size(), 46u);
}

// The lookup must match the whole name exactly: a different case, a surrounding space, a trailing
// newline, a prefix such as "version" and the empty name all find nothing, as do names that are
// not in the table.
TEST(TablaComandos, ElNombreCoincideEnteroYDistingueMayusculas) {
    for (const char* nombre : {"VERSION_CMD", "version_cmd ", " version_cmd", "version",
                               "listar_docs\n", "arrastre_prueba", "bajar_fichero", "comprobar_conflictos",
                               "crear_carpetas", ""}) {
        EXPECT_EQ(buscar_comando(nombre), nullptr) << nombre;
    }
    // The view is 13 characters long: the 11 of "version_cmd", a NUL and an 'x'; a lookup that
    // stopped at the NUL would wrongly find `version_cmd`, so the comparison must use the full
    // length.
    EXPECT_EQ(buscar_comando(std::string_view("version_cmd\0x", 13)), nullptr);
    EXPECT_NE(buscar_comando("version_cmd"), nullptr);
}

// These four commands must be marked `disponible`; each lookup is asserted non-null first so the
// flag is never read through a null pointer.
TEST(TablaComandos, LosCuerposPropiosEstanConstruidos) {
    for (const char* nombre : {"version_cmd", "arrastre_cancelar", "ocr_doc_cancelar", "ocr_doc_estado"}) {
        ASSERT_NE(buscar_comando(nombre), nullptr);
        EXPECT_TRUE(buscar_comando(nombre)->disponible) << nombre;
    }
}

}  // namespace
}  // namespace quendra
