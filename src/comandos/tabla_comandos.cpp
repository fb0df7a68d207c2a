/*
 * Builds the process's single table of page commands and finds them by name. construir registers
 * each command with its name, a mode (S or A), the text of its reply's type, the argument
 * descriptors read from the call, and the body. The small *_cmd adapters above it wrap work that
 * replies later into Aplazada values: each receives a Responder and answers from whichever thread
 * ends the work, so no thread sits waiting. tabla_comandos builds the table on first use and
 * buscar_comando indexes it by name once, so both rely on the table staying unchanged for the life
 * of the process.
 */
#include "comandos/tabla_comandos.h"

#include <unordered_map>

#include "acciones/abrir/apertura.h"
#include "acciones/arrastrar/arrastre.h"
#include "acciones/autofirma/automatico.h"
#include "acciones/autofirma/firma.h"
#include "acciones/autofirma/instalacion.h"
#include "acciones/arrastrar/destino.h"
#include "acciones/bajar/cuerpos.h"
#include "acciones/actualizar/flujo.h"
#include "acciones/contenido/indexado.h"
#include "acciones/herramientas/instalacion.h"
#include "acciones/lectura/admision.h"
#include "acciones/lectura/estado.h"
#include "acciones/lectura/reconocer.h"
#include "acciones/lectura/zonas.h"
#include "acciones/ocr/localizadores.h"
#include "acciones/ocr/turno_lectura.h"
#include "acciones/ocr/zonas_ocr.h"
#include "acciones/ocr_doc/documento.h"
#include "acciones/configuracion/configuracion.h"
#include "acciones/configuracion/sugerencia.h"
#include "acciones/chat_ventana/chat_ventana.h"
#include "acciones/sistema/acciones_sistema.h"
#include "acciones/sistema/credenciales.h"
#include "acciones/vista_previa/vista_previa.h"
#include "acciones/sqlserver/ordenes.h"
#include "acciones/subir/estado.h"
#include "acciones/subir/fichero_elegido.h"
#include "acciones/subir/portapapeles.h"
#include "acciones/subir/subida.h"
#include "comandos/cuerpos_propios.h"
#include "registros/argumentos.h"
#include "registros/fichero_bajada.h"
#include "registros/retenidos.h"
#include "util/presupuesto_espera.h"

namespace quendra {

namespace {

using namespace arg;
// Every row in construir passes one of these two modes as its second argument.
constexpr Modo S = Modo::sincrono;
constexpr Modo A = Modo::asincrono;

// The save reaches its window steps through the handle; a handle without windows has none, and the
// save then answers that the main window cannot be opened.
std::expected<void, std::string> guardar_configuracion_cmd(Aplicacion& app, const std::string& servidor,
                                                           std::optional<bool> autoinicio) {
    // A function-local static lives for the whole process, so passing a reference to it stays
    // valid however long the save holds it. It is built once, on first use, with its default
    // steps.
    static const PasosVentanaConfiguracion sin_ventanas;
    // Null when the handle has no windows. The choice below then falls back to the empty steps.
    const PasosVentanaConfiguracion* pasos = app.pasos_configuracion();
    // Both branches are lvalues of the same const type, so the conditional binds the reference
    // without copying either steps object.
    return guardar_configuracion(app, servidor, autoinicio, pasos ? *pasos : sin_ventanas);
}

// Work that blocks on a client library without a limit of its own runs on the blocking pool and
// answers from there, so no task-pool thread waits with it.
template <class R, class F>
Aplazada<R> en_bloqueante(Aplicacion& app, F trabajo) {
    return {[&app, trabajo = std::move(trabajo)](Responder<R> responder) {
        app.lanzar_bloqueante([trabajo, responder = std::move(responder)] { responder(trabajo()); });
    }};
}

// The browser's launcher may take its limits (30 s, then its fallback's): it runs on the blocking pool,
// where closing's stop ends it, never on the main thread that runs a page's synchronous calls, where
// a person's close could not even be asked meanwhile.
Aplazada<void> abrir_url_aplazado(Aplicacion& app, std::string url) {
    // The URL is copied into the outer lambda and again into the blocking task, so nothing refers
    // to the call's parsed arguments once the task is queued. app is captured by reference and
    // must outlive the task.
    return {[&app, url = std::move(url)](Responder<void> responder) {
        app.lanzar_bloqueante_con_parada(AlSalir::esperar,
                                         [&app, url, responder = std::move(responder)](std::stop_token) {
                                             responder(abrir_url_cmd(app, url));
                                         });
    }};
}

// A lookup waits for its turn among the others without a thread and answers from the blocking pool
// once it has run; closing the application ends it.
Aplazada<MapaTextos> sqlserver_fila_cmd(Aplicacion& app, Conexion conexion, std::string clave_val,
                                        std::vector<std::string> cols) {
    // mutable lets the moved-in connection, key and columns be moved on into consultar_fila. After
    // one run, these captures hold moved-from values.
    return {[&app, conexion = std::move(conexion), clave_val = std::move(clave_val),
             cols = std::move(cols)](Responder<MapaTextos> responder) mutable {
        sqlserver::consultar_fila(app, std::move(conexion), std::move(clave_val), cols, std::move(responder));
    }};
}

// The answer is the list's JSON text, written as the rows arrive.
Aplazada<JsonEscrito> sqlserver_listar_cmd(Aplicacion& app, Conexion conexion, std::string col) {
    return {[&app, conexion = std::move(conexion), col = std::move(col)](Responder<JsonEscrito> responder) mutable {
        sqlserver::consultar_lista(app, std::move(conexion), col, std::move(responder));
    }};
}

// An extraction may wait its turn behind others: it answers once it has run, with no thread waiting.
Aplazada<ResultadoContenido> contenido_extraer_aplazado(Aplicacion& app, ParamsContenido p) {
    return {[&app, p = std::move(p)](Responder<ResultadoContenido> responder) mutable {
        contenido_extraer_cmd(app, std::move(p), std::move(responder));
    }};
}

// The credential store's jobs end later, on the main thread: these answer from there.
Aplazada<std::optional<Credencial>> leer_credencial_cmd(VentanaLlamada ventana) {
    // Only the page's origin is kept from the calling window, and the credential store is asked
    // for that origin alone. The callback holds its own copy of the responder, so it can answer
    // after this lambda has returned.
    return {[origen = std::move(ventana.origen)](Responder<std::optional<Credencial>> responder) {
        leer_credencial(origen, {}, [responder](std::optional<Credencial> c) { responder(std::move(c)); });
    }};
}

Aplazada<bool> guardar_credencial_cmd(VentanaLlamada ventana, std::string usuario, std::string clave) {
    return {[origen = std::move(ventana.origen), usuario = std::move(usuario),
             clave = std::move(clave)](Responder<bool> responder) {
        // hecho is forwarded as the reply's value, so a false result from the store settles the
        // call as a success carrying false, not as an error.
        guardar_credencial(origen, usuario, clave, {}, [responder](bool hecho) { responder(hecho); });
    }};
}

Aplazada<bool> borrar_credencial_cmd(VentanaLlamada ventana) {
    return {[origen = std::move(ventana.origen)](Responder<bool> responder) {
        borrar_credencial(origen, {}, [responder](bool hecho) { responder(hecho); });
    }};
}

// The picker waits for a person: the reply comes when it answers, with no thread waiting.
Aplazada<std::optional<FicheroElegido>> elegir_fichero_cmd(Aplicacion& app) {
    return {[&app](Responder<std::optional<FicheroElegido>> responder) {
        // The picker's answer gets its own copy: a refusal answers through this one.
        auto r = elegir_fichero(app, [responder](std::optional<FicheroElegido> f) { responder(std::move(f)); });
        // When elegir_fichero returns an error at once, its text settles the call from this
        // thread. Otherwise the reply waits for the callback passed above.
        if (!r) responder(std::unexpected(std::move(r.error())));
    }};
}

// The floating windows' open and close run as tasks whose work is all on the main thread: they answer
// from there once it is done.
Aplazada<void> vista_previa_abrir_cmd(Aplicacion& app, EstadoVistaPrevia& estado) {
    // The state is captured by reference, so the EstadoVistaPrevia supplied by the argument list
    // must outlive the task. The open and close commands work on that same state.
    return {[&app, &estado](Responder<void> responder) { vista_previa_abrir(app, estado, std::move(responder)); }};
}

Aplazada<void> vista_previa_cerrar_cmd(Aplicacion& app, EstadoVistaPrevia& estado) {
    return {[&app, &estado](Responder<void> responder) { vista_previa_cerrar(app, estado, std::move(responder)); }};
}

Aplazada<void> chat_ventana_abrir_cmd(Aplicacion& app) {
    return {[&app](Responder<void> responder) { chat_ventana_abrir(app, std::move(responder)); }};
}

Aplazada<void> chat_ventana_cerrar_cmd(Aplicacion& app) {
    return {[&app](Responder<void> responder) { chat_ventana_cerrar(app, std::move(responder)); }};
}

// Signing waits for the signing program (a person may keep its window open) and the credential
// store without holding a task thread: these answer when the work ends.
Aplazada<ResultadoFirma> autofirma_firmar_cmd(Aplicacion& app, ParamsFirma p) {
    return {[&app, p = std::move(p)](Responder<ResultadoFirma> responder) {
        firmar_documento(app, p, std::move(responder));
    }};
}

Aplazada<std::string> autofirma_instalar_cmd(Aplicacion& app) {
    return {[&app](Responder<std::string> responder) {
        // The install options are built inside the task, when it runs, and they carry the
        // application's closing signal from app.al_cerrar().
        instalar_autofirma(app, opciones_instalacion_sistema(app.al_cerrar()), std::move(responder));
    }};
}

std::expected<ArchivoBytes, std::string> autofirma_leer_cmd(const std::string& id, const std::string& nombre) {
    // The read's bytes are wrapped as ArchivoBytes, the result of the one row registered with the
    // "bytes" reply type. An error text passes through unchanged.
    auto bytes = autofirma_leer(id, nombre);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return ArchivoBytes{std::move(*bytes)};
}

Aplazada<EstadoFirmaAuto> firma_auto_estado_cmd(Aplicacion& app) {
    return {[&app](Responder<EstadoFirmaAuto> responder) { firma_auto_estado(app, std::move(responder)); }};
}

Aplazada<void> firma_auto_quitar_cmd(Aplicacion& app) {
    return {[&app](Responder<void> responder) { firma_auto_quitar(app, std::move(responder)); }};
}

// The picker answers when the person closes it; no thread waits with it.
Aplazada<std::optional<std::string>> firma_auto_elegir_cmd(Aplicacion& app) {
    return {[&app](Responder<std::optional<std::string>> responder) { firma_auto_elegir(app, std::move(responder)); }};
}

Aplazada<std::string> firma_auto_guardar_cmd(Aplicacion& app, std::string ruta, std::string clave) {
    return {[&app, ruta = std::move(ruta), clave = std::move(clave)](Responder<std::string> responder) {
        firma_auto_guardar(app, ruta, clave, std::move(responder));
    }};
}

// A reading call runs its programs on the blocking pool in its turn among the reading calls, queued
// without a thread until then, and answers from there; closing the application ends the program under
// way. What it keeps while it waits (its arguments) is charged to the process's bound on waiting
// calls first: with no room it is answered busy at once. Its zone count is checked before that too.
template <class R>
Aplazada<R> en_turno_de_lectura_cmd(Aplicacion& app, std::size_t zonas, std::size_t bytes,
                                    std::function<std::expected<R, std::string>()> trabajo) {
    return {[&app, zonas, bytes, trabajo = std::move(trabajo)](Responder<R> responder) mutable {
        // The zone count is checked first, before anything is charged or queued. With 0 zones, or
        // more than kMaxZonas, the call is answered kNumeroZonasNoValido at once; for example, an
        // empty zone list never waits for a turn.
        if (zonas == 0 || zonas > kMaxZonas) return responder(std::unexpected(std::string(kNumeroZonasNoValido)));
        // bytes is what the arguments keep while they wait. If cargar_espera has no room, its
        // error answers the call at once and nothing is queued.
        auto cargo = cargar_espera(bytes);
        if (!cargo) return responder(std::unexpected(std::move(cargo.error())));
        // The charge is moved into the queued task, so it is held for as long as that task exists.
        // The first lambda hands each task to the blocking pool when its turn comes, and the task
        // answers from there with the result of trabajo.
        en_turno_de_lectura([&app](std::function<void()> t) { app.lanzar_bloqueante(std::move(t)); },
                            [trabajo = std::move(trabajo), responder = std::move(responder),
                             cargo = std::move(*cargo)]() mutable { responder(trabajo()); });
    }};
}

Aplazada<std::vector<TextoZona>> lectura_ocr_zonas_cmd(Aplicacion& app, std::string ruta, std::vector<ZonaOcr> zonas,
                                                       std::optional<ConfigOcr> config) {
    // The count and the byte charge are read before the captures below move ruta, zonas and config
    // out; read afterwards, they would see moved-from values.
    const std::size_t cuantas = zonas.size();
    // An absent config adds nothing to the charge, and the work then runs with a default
    // ConfigOcr.
    const std::size_t bytes = bytes_retenidos(ruta) + bytes_retenidos(zonas) + (config ? bytes_retenidos(*config) : 0);
    auto trabajo = [ruta = std::move(ruta), zonas = std::move(zonas), config = std::move(config).value_or(ConfigOcr{}),
                    admision = admision_documentos(app),
                    cierre = app.al_cerrar()]() -> std::expected<std::vector<TextoZona>, std::string> {
        // admision and cierre are taken when the command is called, on the caller's thread. The
        // document is admitted and then read only when the turn comes. A std::exception from
        // either step becomes the call's error text; other exception types are not caught here.
        try {
            const auto documento = admitir_documento(ruta, admision);
            if (!documento) return std::unexpected(documento.error());
            return ocr_zonas(*documento, zonas, config, cierre);
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    };
    // This passes the zone check, the charge and the queuing on to en_turno_de_lectura_cmd.
    // Nothing has been charged or queued at this point.
    return en_turno_de_lectura_cmd<std::vector<TextoZona>>(app, cuantas, bytes, std::move(trabajo));
}

// Zone text runs pdftotext once per zone, in its turn like the other reading calls.
Aplazada<std::vector<TextoZona>> lectura_texto_zonas_cmd(Aplicacion& app, std::string ruta,
                                                         std::vector<ZonaLectura> zonas) {
    // This follows the same order as the OCR call: the count and byte charge come first, then the
    // moves. With no config, the charge is just the path plus the zones.
    const std::size_t cuantas = zonas.size();
    const std::size_t bytes = bytes_retenidos(ruta) + bytes_retenidos(zonas);
    auto trabajo = [ruta = std::move(ruta), zonas = std::move(zonas), admision = admision_documentos(app),
                    cierre = app.al_cerrar()]() -> std::expected<std::vector<TextoZona>, std::string> {
        try {
            const auto documento = admitir_documento(ruta, admision);
            if (!documento) return std::unexpected(documento.error());
            return texto_zonas(*documento, zonas, cierre);
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    };
    return en_turno_de_lectura_cmd<std::vector<TextoZona>>(app, cuantas, bytes, std::move(trabajo));
}

std::expected<EstadoLectura, std::string> lectura_estado_cmd() { return lectura_estado(); }

std::expected<EstadoOcr, std::string> ocr_estado_cmd(std::optional<ConfigOcr> config) { return ocr_estado(config); }

std::expected<std::vector<EstadoHerramienta>, std::string> herramientas_estado_cmd() {
    // The installed-tool check is passed as a predicate that takes a tool's id.
    // estado_herramientas decides which ids to ask about.
    return estado_herramientas([](std::string_view id) { return herramienta_instalada(id); });
}

// The download and the unpacking run on the blocking pool; the answer comes from there.
Aplazada<std::string> herramientas_instalar_cmd(Aplicacion& app, std::string id) {
    return {[&app, id = std::move(id)](Responder<std::string> responder) {
        instalar_herramienta(app, id, opciones_instalacion_herramientas(), std::move(responder));
    }};
}

Aplazada<ResultadoReconocer> lectura_reconocer_cmd(Aplicacion& app, ParamsReconocer p) {
    return {[&app, p = std::move(p)](Responder<ResultadoReconocer> responder) mutable {
        // The environment from entorno_reconocer(app) is built when the task runs, not when the
        // call arrives. The moved-in parameters go with it, and lectura_reconocer answers through
        // the responder.
        lectura_reconocer(std::move(p), entorno_reconocer(app), std::move(responder));
    }};
}

Aplazada<ResultadoOcrDoc> ocr_documento_cmd(Aplicacion& app, ParamsOcrDoc p) {
    return {[&app, p = std::move(p)](Responder<ResultadoOcrDoc> responder) mutable {
        ocr_documento(std::move(p), entorno_ocr_doc(app), std::move(responder));
    }};
}

// Bodies are wired here as their subsystems land: replace `no_disponible` by the operation, whose
// parameters follow the arguments listed before it.
std::vector<Comando> construir() {
    std::vector<Comando> t;
    // Room for the 68 rows registered below, so the vector fills without reallocating. A new row
    // only costs one regrowth.
    t.reserve(68);
    // r appends each registration in order. Lookups do not depend on that order, because
    // buscar_comando finds rows by name.
    auto r = [&t](Comando c) { t.push_back(std::move(c)); };

    // Each row gives the name the page calls, the mode, the reply's type text ("null" for no
    // value, a trailing "?" for an optional one, brackets for a list), the argument descriptors
    // and the body. The descriptors follow the body's parameters in order. For example, app and
    // texto("url") feed abrir_url_aplazado(Aplicacion&, std::string): app supplies the
    // application, and texto reads the JSON member named "url".
    r(registrar("abrir_documento_cmd", S, "null", argumentos(app, mapa("params")), abrir_documento_cmd));
    r(registrar("abrir_rdp_cmd", S, "null", argumentos(texto("host"), texto("usuario")), abrir_rdp_cmd));
    r(registrar("abrir_url_cmd", S, "null", argumentos(app, texto("url")), abrir_url_aplazado));
    r(registrar("arrastre_cancelar", S, "null", argumentos(), arrastre_cancelar));
    // The cast fixes which preparar_arrastre is passed: the one taking the application, the
    // server, the token and the file list, matching the four descriptors before it.
    r(registrar("arrastre_nativo", S, "null",
                argumentos(app, texto("servidor"), texto("token"),
                           registros<FicheroBajada>("ficheros", "[FicheroBajada]")),
                static_cast<std::expected<void, std::string> (*)(Aplicacion&, const std::string&, const std::string&,
                                                                 const std::vector<FicheroBajada>&)>(preparar_arrastre)));
    r(registrar("autofirma_abrir_web", S, "null", argumentos(), autofirma_abrir_web));
    r(registrar("autofirma_estado", S, "string?", argumentos(), autofirma_estado));
    r(registrar("autofirma_firmar", A, "ResultadoFirma",
                argumentos(app, registro<ParamsFirma>("p", "ParamsFirma")), autofirma_firmar_cmd));
    r(registrar("autofirma_instalar", A, "string", argumentos(app), autofirma_instalar_cmd));
    r(registrar("autofirma_leer", S, "bytes", argumentos(texto("id"), texto("nombre")), autofirma_leer_cmd));
    r(registrar("autofirma_limpiar", S, "null", argumentos(texto("id")), autofirma_limpiar));
    r(registrar("bajada_anadir", S, "null",
                argumentos(texto("id"), registros<FicheroBajada>("ficheros", "[FicheroBajada]"), textos("carpetas")),
                bajada_anadir));
    r(registrar("bajada_cancelar", S, "null", argumentos(app, texto("id")), bajada_cancelar));
    r(registrar("bajada_comprimir", A, "string",
                argumentos(app, texto("id"), texto("temporal"), texto("nombre")), bajada_comprimir));
    r(registrar("bajada_crear", S, "string",
                argumentos(app, texto("destino"), texto("servidor"), texto("token"), u64("bytesTotal")),
                bajada_crear));
    r(registrar("bajada_descartar", S, "null", argumentos(texto("id")), bajada_descartar));
    r(registrar("bajada_estado", S, "[ResumenBajada]", argumentos(), bajada_estado));
    r(registrar("bajada_iniciar", S, "null", argumentos(app, texto("id"), texto("politica")), bajada_iniciar));
    r(registrar("bajada_pausar", S, "null", argumentos(texto("id")), bajada_pausar));
    r(registrar("bajada_reanudar", S, "null",
                argumentos(app, texto("id"), texto_opcional("token"), texto_opcional("servidor")), bajada_reanudar));
    r(registrar("bajada_resumen", S, "ConflictosBajada", argumentos(texto("id")), bajada_resumen));
    r(registrar("bajada_trazas", S, "[string]", argumentos(texto("id")), bajada_trazas));
    r(registrar("bajada_trazas_ok", S, "null", argumentos(texto("id"), textos("claves")), bajada_trazas_ok));
    r(registrar("bajada_zip_limpiar", S, "null", argumentos(texto("id"), texto("temporal")), bajada_zip_limpiar));
    // ventana supplies the calling window, whose origin the credential adapters above keep. It
    // reads no JSON member, so this call takes no arguments from the page.
    r(registrar("borrar_credencial_cmd", S, "boolean", argumentos(ventana), borrar_credencial_cmd));
    r(registrar("buscar_actualizacion_cmd", A, "string", argumentos(app), buscar_actualizacion_cmd));
    r(registrar("chat_ventana_abrir", A, "null", argumentos(app), chat_ventana_abrir_cmd));
    r(registrar("chat_ventana_cerrar", A, "null", argumentos(app), chat_ventana_cerrar_cmd));
    r(registrar("chat_ventana_estado", S, "EstadoVentanaFlotante", argumentos(app), chat_ventana_estado));
    r(registrar("chat_ventana_pin", S, "null", argumentos(app, booleano("encima")), chat_ventana_pin));
    r(registrar("contenido_extraer", A, "ResultadoContenido",
                argumentos(app, registro<ParamsContenido>("p", "ParamsContenido")), contenido_extraer_aplazado));
    // This cast works like the one for preparar_arrastre: it selects the destino_bajo_cursor that
    // takes no parameters and answers an optional text.
    r(registrar("destino_bajo_cursor", S, "string?", argumentos(),
                static_cast<std::expected<std::optional<std::string>, std::string> (*)()>(destino_bajo_cursor)));
    r(registrar("elegir_fichero_cmd", A, "FicheroElegido?", argumentos(app), elegir_fichero_cmd));
    r(registrar("espacio_libre", S, "u64", argumentos(texto("destino")), espacio_libre));
    r(registrar("firma_auto_activar", S, "null", argumentos(app, booleano("activo")), firma_auto_activar));
    r(registrar("firma_auto_elegir", A, "string?", argumentos(app), firma_auto_elegir_cmd));
    r(registrar("firma_auto_estado", S, "EstadoFirmaAuto", argumentos(app), firma_auto_estado_cmd));
    r(registrar("firma_auto_guardar", A, "string", argumentos(app, texto("ruta"), texto("clave")),
                firma_auto_guardar_cmd));
    r(registrar("firma_auto_quitar", S, "null", argumentos(app), firma_auto_quitar_cmd));
    r(registrar("guardar_configuracion_cmd", A, "null",
                argumentos(app, texto("servidor"), booleano_opcional("autoinicio")), guardar_configuracion_cmd));
    r(registrar("guardar_credencial_cmd", S, "boolean", argumentos(ventana, texto("usuario"), texto("clave")),
                guardar_credencial_cmd));
    r(registrar("guardar_y_mostrar", S, "string", argumentos(app, texto("nombre"), octetos("datos")),
                guardar_y_mostrar_cmd));
    r(registrar("herramientas_estado", S, "[EstadoHerramienta]", argumentos(), herramientas_estado_cmd));
    r(registrar("herramientas_instalar", A, "string", argumentos(app, texto("id")), herramientas_instalar_cmd));
    r(registrar("lectura_estado", S, "EstadoLectura", argumentos(), lectura_estado_cmd));
    // The config member may be absent. The adapter then charges nothing for it, and the reading
    // runs with a default ConfigOcr.
    r(registrar("lectura_ocr_zonas", A, "[TextoZona]",
                argumentos(app, texto("ruta"), registros<ZonaOcr>("zonas", "[ZonaOcr]"),
                           registro_opcional<ConfigOcr>("config", "ConfigOcr?")),
                lectura_ocr_zonas_cmd));
    r(registrar("lectura_reconocer", A, "ResultadoReconocer",
                argumentos(app, registro<ParamsReconocer>("p", "ParamsReconocer")), lectura_reconocer_cmd));
    r(registrar("lectura_texto_zonas", A, "[TextoZona]",
                argumentos(app, texto("ruta"), registros<ZonaLectura>("zonas", "[ZonaLectura]")),
                lectura_texto_zonas_cmd));
    r(registrar("leer_configuracion_cmd", S, "string?", argumentos(app), leer_configuracion_cmd));
    r(registrar("leer_credencial_cmd", S, "Credencial?", argumentos(ventana), leer_credencial_cmd));
    r(registrar("listar_docs", A, "[DocumentoLista]", argumentos(estado<EstadoAbrir>("EstadoAbrir")), listar_docs));
    r(registrar("ocr_doc_cancelar", S, "null", argumentos(), ocr_doc_cancelar));
    r(registrar("ocr_doc_estado", S, "EstadoOcrDoc", argumentos(), ocr_doc_estado));
    r(registrar("ocr_documento", A, "ResultadoOcrDoc", argumentos(app, registro<ParamsOcrDoc>("p", "ParamsOcrDoc")),
                ocr_documento_cmd));
    r(registrar("ocr_estado", S, "EstadoOcr", argumentos(registro_opcional<ConfigOcr>("config", "ConfigOcr?")),
                ocr_estado_cmd));
    r(registrar("portapapeles_ficheros", A, "ListaPortapapeles", argumentos(app), portapapeles_ficheros));
    // The first descriptor supplies the shared EstadoSubir, and the id and choice are read from
    // the page's arguments in the order the body takes them.
    r(registrar("resolver_conflicto", S, "null",
                argumentos(estado<EstadoSubir>("EstadoSubir"), u32("id"),
                           registro<EleccionConflicto>("eleccion", "EleccionConflicto")),
                resolver_conflicto));
    r(registrar("sqlserver_fila", A, "object",
                argumentos(app, registro<Conexion>("conexion", "Conexion"), texto("claveVal"), textos("cols")),
                sqlserver_fila_cmd));
    r(registrar("sqlserver_listar", A, "[FilaLista]",
                argumentos(app, registro<Conexion>("conexion", "Conexion"), texto("col")), sqlserver_listar_cmd));
    r(registrar("subir_carpeta_cmd", S, "null", argumentos(app, mapa("params")), subir_carpeta_cmd));
    r(registrar("sugerencia_configuracion_cmd", S, "SugerenciaConfiguracion", argumentos(app),
                sugerencia_configuracion_cmd));
    r(registrar("version_cmd", S, "string", argumentos(), version_cmd));
    r(registrar("vista_previa_abrir", A, "null",
                argumentos(app, estado<EstadoVistaPrevia>("EstadoVistaPrevia")), vista_previa_abrir_cmd));
    r(registrar("vista_previa_cerrar", A, "null",
                argumentos(app, estado<EstadoVistaPrevia>("EstadoVistaPrevia")), vista_previa_cerrar_cmd));
    r(registrar("vista_previa_estado", S, "EstadoVentanaFlotante", argumentos(app), vista_previa_estado));
    r(registrar("vista_previa_mostrar", S, "null",
                argumentos(app, estado<EstadoVistaPrevia>("EstadoVistaPrevia"), cualquiera("carga")),
                vista_previa_mostrar));
    r(registrar("vista_previa_pin", S, "null", argumentos(app, booleano("encima")), vista_previa_pin));
    r(registrar("vista_previa_ultimo", S, "any", argumentos(estado<EstadoVistaPrevia>("EstadoVistaPrevia")),
                vista_previa_ultimo));
    return t;
}

}  // namespace

// The table is built on the first call, under the language's thread-safe initialization of
// function-local statics, and never changed afterwards. Pointers to its elements therefore stay
// valid for the whole process.
const std::vector<Comando>& tabla_comandos() {
    static const std::vector<Comando> tabla = construir();
    return tabla;
}

const Comando* buscar_comando(std::string_view nombre) {
    // The index is built once from the finished table. Its keys are views of the names stored in
    // the table's elements, and its values point at those elements; both stay valid because the
    // table is static and never resized. If a name is repeated, emplace keeps the first row and
    // ignores later ones.
    static const auto indice = [] {
        std::unordered_map<std::string_view, const Comando*> m;
        for (const auto& c : tabla_comandos()) m.emplace(c.nombre, &c);
        return m;
    }();
    auto it = indice.find(nombre);
    // An unknown name gives nullptr, so callers must check the result before using it.
    return it != indice.end() ? it->second : nullptr;
}

}  // namespace quendra
