#include "app/arranque/setup.h"

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "acciones/abrir/estado.h"
#include "acciones/abrir/mantenimiento.h"
#include "acciones/abrir/no_subidos.h"
#include "acciones/abrir/parametros.h"
#include "acciones/arrastrar/arrastre.h"
#include "acciones/bajar/cuerpos.h"
#include "acciones/configuracion/sugerencia.h"
#include "acciones/herramientas/instalacion.h"
#include "app/arranque/restos.h"
#include "app/arranque/runtime.h"
#include "baliza/baliza.h"
#include "acciones/configuracion/configuracion.h"
#include "app/ventanas/estado_ventanas.h"
#include "app/ventanas/persistencia_ventanas.h"
#include "app/instancia/operaciones_complementos.h"
#include "app/instancia/servicios.h"
#include "app/ventanas/ventana_principal.h"
#include "app/ventanas/ventana_subir.h"
#include "app/ventanas/ventanas_flotantes.h"
#include "app/arranque/vigilante.h"
#include "plataforma/rutas.h"
#include "util/arranque_log.h"

namespace quendra {
namespace {

// The watchdog gets its own copy of the way to the main thread; once the shell is gone its probes
// cannot be posted and it ends by itself.
void lanzar_vigilante(shell::Shell& shell) {
    EntornoVigilante e;
    e.publicar = shell.publicador();
    e.dormir = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    e.anotar = [](std::string_view texto) { escribir_log(texto); };
    try {
        std::thread([e = std::move(e)] { vigilar_hilo_principal(e); }).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::_Exit(101);
    }
}

// Data goes only to pages of the configured server or of an origin the table admits for opening
// documents, the same ones that may open a document here.
void lanzar_baliza(Runtime& runtime, Aplicacion& app, const Contexto& contexto) {
    OpcionesBaliza o;
    o.version = contexto.identidad.version;
    o.registrar_origen = [&app](std::string_view valor) { return registrar_origen_web(app, valor); };
    o.origen_admitido = [&app, admitidos = origenes_de_tabla(contexto.permisos, "abrir_documento_cmd")](
                            std::string_view origen) {
        return servidor_admitido(origen, leer_servidor(app), admitidos).has_value();
    };
    // The open-documents question: the documents' in-use lookup with the system's use detection.
    o.documento_abierto = [&app, clasificar = clasificador_del_sistema()](std::string_view clave) {
        EstadoAbrir* estado = app.estado_abrir();
        return estado != nullptr && documento_en_uso(*estado, std::string(clave), clasificar);
    };
    // Use detection for one answer: it probes and writes nothing, so the exit need not wait for it.
    o.aparte = [&runtime](std::function<void()> trabajo) {
        runtime.lanzar_bloqueante([trabajo = std::move(trabajo)](std::stop_token) { trabajo(); }, AlSalir::abandonar);
    };
    escuchar_baliza(runtime.ejecutor_sockets(), std::move(o));
}

CarpetaSesion fijar_carpeta_sesion(Aplicacion& app) {
    CarpetaSesion c;
    if (auto ruta = carpeta_sesion_para(RelojPared::now())) c.ruta = std::move(*ruta);
    // The documents' state is where opened copies look for it.
    if (EstadoAbrir* estado = app.estado_abrir()) estado->carpeta_sesion = c.ruta;
    return c;
}

}  // namespace

std::expected<void, std::string> setup(shell::Shell& shell, Aplicacion& app, const Contexto& contexto,
                                       TerminarAplicacion terminar, Runtime* runtime,
                                       const AjustesActualizacion& actualizacion) {
    // 1. Application folder and log; without a folder the log stays off for the whole run.
    std::filesystem::path carpeta;
    if (auto c = asegurar_carpeta_aplicacion()) {
        carpeta = *c;
        iniciar_log(carpeta / kFicheroLogArranque);
    }
    escribir_log("setup: inicio, version " + contexto.identidad.version);
    // What a killed earlier run left under its temporary names, away from the main thread: only what
    // a process that has ended made, so this run's own work is never in the way.
    if (runtime) {
        runtime->lanzar_bloqueante([restos = restos_del_programa(app, carpeta)] { limpiar_restos_al_arrancar(restos); });
    }
    // The application lives on in the tray: only an explicit exit ends it, not its last window closing.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (!carpeta.empty()) instalar_persistencia_ventanas(shell, carpeta / std::string(kFicheroEstadoVentanas));

    lanzar_vigilante(shell);

    escribir_log("setup: baliza");
    if (runtime) lanzar_baliza(*runtime, app, contexto);

    // Drag-out folders a day old or more.
    limpiar_carpeta_arrastre();

    escribir_log("setup: cargar_pendientes");
    cargar_bajadas_pendientes(app);

    fijar_carpeta_sesion(app);

    // The window steps of a configuration save, for the configuration command.
    app.fijar_pasos_configuracion(
        std::make_shared<const PasosVentanaConfiguracion>(pasos_ventana_configuracion(shell, app)));
    // The pickers, the progress window and the clipboard of folder upload and its neighbours. The file
    // scope they fill is the one the local files' scheme serves.
    auto ambito = std::make_shared<AmbitoFicheros>();
    shell.fijar_ambito_ficheros([ambito](const std::filesystem::path& ruta) { return ambito->abrir_para_leer(ruta); });
    // The same scope bounds the local documents a page may have read by path.
    app.fijar_ambito_ficheros([ambito](const std::filesystem::path& ruta) { return ambito->admite(ruta); });
    app.fijar_pasos_subir(crear_pasos_subir(shell, app.estado_subir(), ambito));
    // The chat and preview windows' operations, before the first window can ask for them.
    app.fijar_ventanas_flotantes(std::make_shared<const VentanasFlotantes>(ventanas_flotantes_de(shell)));

    // The shell operations that stand on the application's modules, before any page can call them.
    registrar_operaciones_app(shell, app, argumentos_proceso(), direccion_actualizaciones(contexto));

    escribir_log("setup: creando ventana inicial");
    if (auto r = crear_ventana_inicial(shell, app, terminar); !r) return r;
    escribir_log("setup: ventana inicial creada");

    escribir_log("setup: ventana de avisos");
    if (auto r = instalar_avisos(shell, app); !r) return r;
    // What the last closing could not put on the server, and where the copies are.
    avisar_no_subidos(app);

    escribir_log("setup: vigilar_actualizaciones");
    auto entorno = entorno_actualizacion(shell, app, contexto, actualizacion, terminar);
    app.fijar_entorno_actualizacion(entorno);
    if (runtime) {
        vigilar_actualizaciones(app, std::move(entorno),
                                [runtime](std::chrono::steady_clock::duration espera, std::function<void()> f) {
                                    runtime->despues_de(espera, std::move(f));
                                },
                                actualizacion.espera_inicial, actualizacion.intervalo);
    }

    // Missing reading tools are installed a while after start-up; the runtime's timer ends with it.
    escribir_log("setup: herramientas de lectura al arrancar");
    if (runtime) {
        herramientas_al_arrancar(app, [runtime](std::chrono::steady_clock::duration espera, std::function<void()> f) {
            runtime->despues_de(espera, std::move(f));
        });
    }

    escribir_log("setup: deep-link register_all");
    registrar_enlaces(app);
    escribir_log("setup: deep-link get_current");
    atender_enlaces_iniciales(app, argumentos_proceso());

    // Documents' sync task: start-up starts it as soon as setup returns, since only start-up holds the
    // runtime whose stopping ends it.

    if (auto r = crear_bandeja(shell, app, terminar); !r) return std::unexpected(r.error());
    escribir_log("setup: bandeja creada");
    return {};
}

}  // namespace quendra
