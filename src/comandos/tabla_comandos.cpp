#include "comandos/tabla_comandos.h"

#include <unordered_map>

#include "acciones/abrir/apertura.h"
#include "acciones/configuracion/configuracion.h"
#include "acciones/configuracion/sugerencia.h"
#include "comandos/cuerpos_propios.h"
#include "registros/argumentos.h"
#include "registros/fichero_bajada.h"

namespace quendra {

namespace {

using namespace arg;
constexpr Modo S = Modo::sincrono;
constexpr Modo A = Modo::asincrono;

// The save reaches its window steps through the handle; a handle without windows has none, and the
// save then answers that the main window cannot be opened.
std::expected<void, std::string> guardar_configuracion_cmd(Aplicacion& app, const std::string& servidor,
                                                           std::optional<bool> autoinicio) {
    static const PasosVentanaConfiguracion sin_ventanas;
    const PasosVentanaConfiguracion* pasos = app.pasos_configuracion();
    return guardar_configuracion(app, servidor, autoinicio, pasos ? *pasos : sin_ventanas);
}

// Bodies are wired here as their subsystems land: replace `no_disponible` by the operation, whose
// parameters follow the arguments listed before it.
std::vector<Comando> construir() {
    std::vector<Comando> t;
    t.reserve(68);
    auto r = [&t](Comando c) { t.push_back(std::move(c)); };

    r(registrar("abrir_documento_cmd", S, "null", argumentos(app, mapa("params")), abrir_documento_cmd));
    r(registrar("abrir_rdp_cmd", S, "null", argumentos(texto("host"), texto("usuario")), no_disponible));
    r(registrar("abrir_url_cmd", S, "null", argumentos(texto("url")), no_disponible));
    r(registrar("arrastre_cancelar", S, "null", argumentos(), arrastre_cancelar));
    r(registrar("arrastre_nativo", S, "null",
                argumentos(app, texto("servidor"), texto("token"),
                           registros<FicheroBajada>("ficheros", "[FicheroBajada]")),
                no_disponible));
    r(registrar("autofirma_abrir_web", S, "null", argumentos(), no_disponible));
    r(registrar("autofirma_estado", S, "string?", argumentos(), no_disponible));
    r(registrar("autofirma_firmar", A, "ResultadoFirma",
                argumentos(app, registro<ParamsFirma>("p", "ParamsFirma")), no_disponible));
    r(registrar("autofirma_instalar", A, "string", argumentos(), no_disponible));
    r(registrar("autofirma_leer", S, "bytes", argumentos(texto("id"), texto("nombre")), no_disponible));
    r(registrar("autofirma_limpiar", S, "null", argumentos(texto("id")), no_disponible));
    r(registrar("bajada_anadir", S, "null",
                argumentos(texto("id"), registros<FicheroBajada>("ficheros", "[FicheroBajada]"), textos("carpetas")),
                no_disponible));
    r(registrar("bajada_cancelar", S, "null", argumentos(app, texto("id")), no_disponible));
    r(registrar("bajada_comprimir", A, "string",
                argumentos(texto("id"), texto("temporal"), texto("nombre")), no_disponible));
    r(registrar("bajada_crear", S, "string",
                argumentos(app, texto("destino"), texto("servidor"), texto("token"), u64("bytesTotal")),
                no_disponible));
    r(registrar("bajada_descartar", S, "null", argumentos(texto("id")), no_disponible));
    r(registrar("bajada_estado", S, "[ResumenBajada]", argumentos(), no_disponible));
    r(registrar("bajada_iniciar", S, "null", argumentos(app, texto("id"), texto("politica")), no_disponible));
    r(registrar("bajada_pausar", S, "null", argumentos(texto("id")), no_disponible));
    r(registrar("bajada_reanudar", S, "null",
                argumentos(app, texto("id"), texto_opcional("token"), texto_opcional("servidor")), no_disponible));
    r(registrar("bajada_resumen", S, "ConflictosBajada", argumentos(texto("id")), no_disponible));
    r(registrar("bajada_trazas", S, "[string]", argumentos(texto("id")), no_disponible));
    r(registrar("bajada_trazas_ok", S, "null", argumentos(texto("id"), textos("claves")), no_disponible));
    r(registrar("bajada_zip_limpiar", S, "null", argumentos(texto("id"), texto("temporal")), no_disponible));
    r(registrar("borrar_credencial_cmd", S, "boolean", argumentos(ventana), no_disponible));
    r(registrar("buscar_actualizacion_cmd", A, "string", argumentos(app), no_disponible));
    r(registrar("chat_ventana_abrir", A, "null", argumentos(app), no_disponible));
    r(registrar("chat_ventana_cerrar", A, "null", argumentos(app), no_disponible));
    r(registrar("chat_ventana_estado", S, "EstadoVentanaFlotante", argumentos(app), no_disponible));
    r(registrar("chat_ventana_pin", S, "null", argumentos(app, booleano("encima")), no_disponible));
    r(registrar("contenido_extraer", A, "ResultadoContenido",
                argumentos(registro<ParamsContenido>("p", "ParamsContenido")), no_disponible));
    r(registrar("destino_bajo_cursor", S, "string?", argumentos(), no_disponible));
    r(registrar("elegir_fichero_cmd", A, "FicheroElegido?", argumentos(app), no_disponible));
    r(registrar("espacio_libre", S, "u64", argumentos(texto("destino")), no_disponible));
    r(registrar("firma_auto_activar", S, "null", argumentos(app, booleano("activo")), no_disponible));
    r(registrar("firma_auto_elegir", A, "string?", argumentos(app), no_disponible));
    r(registrar("firma_auto_estado", S, "EstadoFirmaAuto", argumentos(app), no_disponible));
    r(registrar("firma_auto_guardar", A, "string", argumentos(app, texto("ruta"), texto("clave")), no_disponible));
    r(registrar("firma_auto_quitar", S, "null", argumentos(app), no_disponible));
    r(registrar("guardar_configuracion_cmd", A, "null",
                argumentos(app, texto("servidor"), booleano_opcional("autoinicio")), guardar_configuracion_cmd));
    r(registrar("guardar_credencial_cmd", S, "boolean", argumentos(ventana, texto("usuario"), texto("clave")),
                no_disponible));
    r(registrar("guardar_y_mostrar", S, "string", argumentos(app, texto("nombre"), octetos("datos")),
                no_disponible));
    // Tool discovery answers whether each package is installed; until it lands the status is not given.
    r(registrar("herramientas_estado", S, "[EstadoHerramienta]", argumentos(), no_disponible));
    r(registrar("herramientas_instalar", A, "string", argumentos(app, texto("id")), no_disponible));
    r(registrar("lectura_estado", S, "EstadoLectura", argumentos(), no_disponible));
    r(registrar("lectura_ocr_zonas", A, "[TextoZona]",
                argumentos(texto("ruta"), registros<ZonaOcr>("zonas", "[ZonaOcr]"),
                           registro_opcional<ConfigOcr>("config", "ConfigOcr?")),
                no_disponible));
    r(registrar("lectura_reconocer", A, "ResultadoReconocer",
                argumentos(registro<ParamsReconocer>("p", "ParamsReconocer")), no_disponible));
    r(registrar("lectura_texto_zonas", A, "[TextoZona]",
                argumentos(texto("ruta"), registros<ZonaLectura>("zonas", "[ZonaLectura]")), no_disponible));
    r(registrar("leer_configuracion_cmd", S, "string?", argumentos(app), leer_configuracion_cmd));
    r(registrar("leer_credencial_cmd", S, "Credencial?", argumentos(ventana), no_disponible));
    r(registrar("listar_docs", A, "[DocumentoLista]", argumentos(estado<EstadoAbrir>("EstadoAbrir")), listar_docs));
    r(registrar("ocr_doc_cancelar", S, "null", argumentos(), ocr_doc_cancelar));
    r(registrar("ocr_doc_estado", S, "EstadoOcrDoc", argumentos(), ocr_doc_estado));
    r(registrar("ocr_documento", A, "ResultadoOcrDoc", argumentos(registro<ParamsOcrDoc>("p", "ParamsOcrDoc")),
                no_disponible));
    r(registrar("ocr_estado", S, "EstadoOcr", argumentos(registro_opcional<ConfigOcr>("config", "ConfigOcr?")),
                no_disponible));
    r(registrar("portapapeles_ficheros", A, "ListaPortapapeles", argumentos(app), no_disponible));
    r(registrar("resolver_conflicto", S, "null",
                argumentos(estado<EstadoSubir>("EstadoSubir"), u32("id"),
                           registro<EleccionConflicto>("eleccion", "EleccionConflicto")),
                no_disponible));
    r(registrar("sqlserver_fila", A, "object",
                argumentos(registro<Conexion>("conexion", "Conexion"), texto("claveVal"), textos("cols")),
                no_disponible));
    r(registrar("sqlserver_listar", A, "[FilaLista]",
                argumentos(registro<Conexion>("conexion", "Conexion"), texto("col")), no_disponible));
    r(registrar("subir_carpeta_cmd", S, "null", argumentos(app, mapa("params")), no_disponible));
    r(registrar("sugerencia_configuracion_cmd", S, "SugerenciaConfiguracion", argumentos(app),
                sugerencia_configuracion_cmd));
    r(registrar("version_cmd", S, "string", argumentos(), version_cmd));
    r(registrar("vista_previa_abrir", A, "null",
                argumentos(app, estado<EstadoVistaPrevia>("EstadoVistaPrevia")), no_disponible));
    r(registrar("vista_previa_cerrar", A, "null",
                argumentos(app, estado<EstadoVistaPrevia>("EstadoVistaPrevia")), no_disponible));
    r(registrar("vista_previa_estado", S, "EstadoVentanaFlotante", argumentos(app), no_disponible));
    r(registrar("vista_previa_mostrar", S, "null",
                argumentos(app, estado<EstadoVistaPrevia>("EstadoVistaPrevia"), cualquiera("carga")),
                no_disponible));
    r(registrar("vista_previa_pin", S, "null", argumentos(app, booleano("encima")), no_disponible));
    r(registrar("vista_previa_ultimo", S, "any", argumentos(estado<EstadoVistaPrevia>("EstadoVistaPrevia")),
                no_disponible));
    return t;
}

}  // namespace

const std::vector<Comando>& tabla_comandos() {
    static const std::vector<Comando> tabla = construir();
    return tabla;
}

const Comando* buscar_comando(std::string_view nombre) {
    static const auto indice = [] {
        std::unordered_map<std::string_view, const Comando*> m;
        for (const auto& c : tabla_comandos()) m.emplace(c.nombre, &c);
        return m;
    }();
    auto it = indice.find(nombre);
    return it != indice.end() ? it->second : nullptr;
}

}  // namespace quendra
