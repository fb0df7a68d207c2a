#include "app/arranque/arranque.h"

#include <QApplication>

#include <cstdio>
#include <memory>

#include "acciones/abrir/estado.h"
#include "acciones/abrir/mantenimiento.h"
#include "acciones/abrir/parametros.h"
#include "acciones/abrir/sincronizacion.h"
#include "acciones/contenido/indexado.h"
#include "acciones/subir/estado.h"
#include "acciones/vista_previa/vista_previa.h"
#include "acciones/bajar/cuerpos.h"
#include "app/arranque/hilo_pila.h"
#include "app/arranque/maquina_virtual.h"
#include "app/arranque/runtime.h"
#include "app/arranque/salida.h"
#include "app/instancia/servicios.h"
#include "app/arranque/setup.h"
#include "comandos/despachador.h"
#include "contexto/contexto.h"
#include "plataforma/rutas.h"
#include "red/peticion.h"
#include "shell/aplicacion_qt.h"
#include "shell/esquema.h"
#include "shell/shell.h"

namespace quendra {

int inicio_programa(int argc, char** argv) { return arrancar(argc, argv); }

int arrancar(int argc, char** argv, const AjustesActualizacion& actualizacion) {
    // First, so that it goes last: once the event loop has ended, everything after it (the last
    // steps, the runtime's stop, every destructor) keeps the process at most kPlazoSalida.
    PlazoSalida plazo;
    if (const auto anterior = proceso_a_esperar(std::vector<std::string>(argv, argv + argc))) {
        esperar_fin_de_proceso(*anterior);
    }

    // 1. Taskbar identity: on Linux the application id the desktop matches to its desktop file.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kIdentificadorAplicacion));

    // 2. Graphics switch for virtual machines, before the web engine or any other thread exists.
    interruptor_grafico_maquina_virtual();

    // 3. The application on the shell. Its facilities (single instance, window state, updater, deep
    //    links, dialogs, notifications, autostart) join here as they are built.
    shell::registrar_esquema_local();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The process entry has already moved the arguments out of the public command line.
    QApplication aplicacion(argc, argv);

    // Single instance: a later launch hands its command line to the running one and ends here.
    std::unique_ptr<InstanciaUnica> instancia;
    if (const auto codigo = reclamar_instancia_proceso(instancia)) return *codigo;

    // 6. The build-time context, on its own thread with an 8 MiB stack.
    std::expected<Contexto, std::string> contexto = std::unexpected(std::string());
    if (auto hilo = ejecutar_con_pila(kPilaContexto, [&] { contexto = generar_contexto(); }); !hilo) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        return 101;
    }
    if (!contexto) {
        std::fprintf(stderr, "quendra-link: no se pudo construir el contexto de compilacion: %s\n",
                     contexto.error().c_str());
        return 101;
    }

    // Managed states live for the whole run; the open documents' state is declared before the runtime
    // so that the sync task, which the runtime stops first, never outlives it.
    EstadoAbrir estado_abrir;
    estado_abrir.origenes_admitidos = origenes_de_tabla(contexto->permisos, "abrir_documento_cmd");
    EstadoSubir estado_subir;
    estado_subir.origenes_admitidos = origenes_de_tabla(contexto->permisos, "subir_carpeta_cmd");
    EstadoVistaPrevia estado_vista_previa;
    Runtime runtime;
    std::unique_ptr<shell::AplicacionQt> manejador;
    // 5. Every admitted command call goes to the dispatcher.
    shell::OpcionesShell opciones;
    opciones.contexto = &*contexto;
    opciones.despachar = [&manejador](LlamadaComando llamada) {
        return despachar_comando(*manejador, std::move(llamada));
    };
    opciones.carpeta_motor_web = carpeta_aplicacion() / "motor-web";
    shell::Shell shell(std::move(opciones));
    manejador = std::make_unique<shell::AplicacionQt>(
        shell, carpeta_aplicacion(),
        shell::LanzadoresTareas{
            [&runtime](std::function<void()> t) { runtime.lanzar(std::move(t)); },
            [&runtime](std::function<void()> t) { runtime.lanzar_bloqueante(std::move(t)); },
            [&runtime](std::function<void(std::stop_token)> t, AlSalir a) { runtime.lanzar(std::move(t), a); },
            [&runtime](std::function<void(std::stop_token)> t, AlSalir a) {
                runtime.lanzar_bloqueante(std::move(t), a);
            },
            // The handle's closing stop is the one every job of the runtime gets.
            runtime.fuente_parada()});
    manejador->registrar_estado_abrir(estado_abrir);
    manejador->registrar_estado_subir(estado_subir);
    manejador->registrar_estado_vista_previa(estado_vista_previa);

    if (auto r = setup(shell, *manejador, *contexto, {}, &runtime, actualizacion); !r) {
        std::fprintf(stderr, "error al arrancar quendra-desktop: %s\n", r.error().c_str());
        return 101;
    }
    // The open documents' sync task, for the rest of the run; it ends when the runtime stops.
    runtime.lanzar([&runtime, &manejador, &estado_abrir] {
        OpcionesSincronizacion opciones;
        opciones.seguir = [&runtime] { return !runtime.detenido(); };
        // Each accepted upload is indexed in the background, on the runtime's pools.
        opciones.indexar = [entorno = entorno_contenido(*manejador)](const std::string& servidor, const std::string& token,
                                                                    const std::string& clave, const std::string& ruta) {
            indexar_tras_subida(servidor, token, clave, ruta, entorno);
        };
        // The lock upkeep, with the system's use detection.
        OpcionesMantenimiento mantenimiento;
        mantenimiento.clasificar = clasificador_lista_del_sistema(mantenimiento.relojes);
        opciones.mantenimiento = [&manejador, &estado_abrir, mantenimiento] {
            pasada_mantenimiento(*manejador, estado_abrir, mantenimiento);
        };
        bucle_sincronizacion(*manejador, estado_abrir, opciones);
    });
    if (instancia) atender_segundas_instancias(*instancia, shell, *manejador);

    // 7. The event loop owns the main thread from here on.
    const int codigo = aplicacion.exec();
    // Tasks end before the shell and the handle they reach go away; every transfer is cut and the
    // download workers and their retry pauses are told first, so the runtime's stop waits for none.
    // Closing's own threads end within closing's limits (the one that asked for the exit is ending).
    // A job that still runs past the bound does not keep the process: it ends under it.
    salir_en_plazo(plazo, runtime, [&manejador] {
        red::cortar_peticiones();
        cerrar_bajadas();
        manejador->esperar_hilos();
    }, codigo);
    return codigo;
}

}  // namespace quendra
