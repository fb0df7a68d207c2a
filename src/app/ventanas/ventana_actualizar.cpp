#include "app/ventanas/ventana_actualizar.h"

#include <QCoreApplication>
#include <QPointer>
#include <atomic>
#include <utility>

#include "acciones/abrir/liberacion.h"
#include "acciones/abrir/no_subidos.h"
#include "acciones/actualizar/paquete.h"
#include "app/ventanas/consulta_actualizar.h"
#include "app/ventanas/consulta_confirmar.h"
#include "app/ventanas/pasos_ventana.h"
#include "app/ventanas/ventana_principal.h"
#include "contexto/paginas.h"

namespace quendra {
namespace {

constexpr const char* kEtiqueta = "actualizar";
constexpr const char* kEventoRespuesta = "actualizar-respuesta";

// The one-shot answer slot, shared by the answer listener and the window's handler (both on the
// main thread): the first to take it answers.
struct Ranura {
    std::function<void(FinPregunta)> respuesta;
    shell::IdOyente oyente = 0;
    shell::IdOyente oyente_ventana = 0;
    QPointer<shell::VentanaWeb> ventana;  // the window this question built, read on the main thread
};

}  // namespace

void preguntar_en_ventana(shell::Shell& shell, const std::string& nueva, const std::string& actual,
                          std::function<void(FinPregunta)> respuesta) {
    auto ranura = std::make_shared<Ranura>();
    ranura->respuesta = std::move(respuesta);
    // The label may belong to another run's window by the time this one closes: only its own goes.
    auto cerrar = [&shell, publicar = shell.publicador(), ranura] {
        (void)publicar([&shell, ranura] {
            if (ranura->ventana && shell.ventana(kEtiqueta) == ranura->ventana.data()) shell.destruir(kEtiqueta);
        });
    };
    auto tomar = [&shell, ranura, cerrar](RespuestaActualizar r) {
        auto responder = std::exchange(ranura->respuesta, nullptr);
        if (!responder) return;
        shell.dejar_de_escuchar(ranura->oyente);
        shell.dejar_de_escuchar_ventana(ranura->oyente_ventana);
        responder(FinPregunta{r, r == RespuestaActualizar::sin_ventana ? std::function<void()>() : cerrar});
    };
    const std::string origen_local = std::string(kEsquemaLocal) + "://" + std::string(kHostLocal);
    // The listener exists before the window, so no answer can be missed.
    ranura->oyente = shell.escuchar(kEventoRespuesta, [tomar, origen_local](const shell::EventoPagina& e) {
        if (e.ventana != kEtiqueta || e.origen != origen_local) return;
        tomar(leer_acepta(e.carga_json) ? RespuestaActualizar::acepta : RespuestaActualizar::rechaza);
    });

    shell::OpcionesVentana o;
    o.etiqueta = kEtiqueta;
    o.url = pagina_actualizar(nueva, actual);
    o.titulo = "Quendra Dazo";
    o.ancho = 460;
    o.alto = 340;
    o.centrada = true;
    o.redimensionable = false;
    o.siempre_encima = true;
    o.foco = true;
    o.visible = false;
    if (auto r = shell.crear_ventana(o); !r) {
        tomar(RespuestaActualizar::sin_ventana);
        return;
    }
    ranura->ventana = shell.ventana(kEtiqueta);
    ranura->oyente_ventana = shell.escuchar_ventana(kEtiqueta, [tomar](shell::EventoVentana& e) {
        if (e.tipo == shell::TipoEventoVentana::destruida) tomar(RespuestaActualizar::rechaza);
    });
    mostrar_dialogo(*ranura->ventana);
}

std::shared_ptr<const EntornoActualizacion> entorno_actualizacion(shell::Shell& shell, Aplicacion& app,
                                                                  const Contexto& contexto,
                                                                  const AjustesActualizacion& ajustes,
                                                                  std::function<void(int)> terminar) {
    auto e = std::make_shared<EntornoActualizacion>();
    e->version_actual = contexto.identidad.version;
    e->clave_publica = ajustes.clave_publica.value_or(contexto.actualizador.clave_publica);
    e->autoridades = ajustes.autoridades;
    e->versiones = carpeta_versiones();
    // Closing the application ends a download under way rather than waiting for it.
    auto cerrando = std::make_shared<std::atomic<bool>>(false);
    if (auto* qapp = QCoreApplication::instance()) {
        QObject::connect(qapp, &QCoreApplication::aboutToQuit, &shell, [cerrando] { *cerrando = true; });
    }
    // An accepted closing stops it too, from the moment it is accepted.
    e->cancelada = [cerrando, &app] { return cerrando->load() || app.al_cerrar().stop_requested(); };
    e->antes_del_cierre = [&app](const std::function<void()>& paso) { return app.antes_del_cierre(paso); };
    e->preguntar = [&shell](const std::string& nueva, const std::string& actual,
                            std::function<void(FinPregunta)> respuesta) {
        auto r = std::make_shared<std::function<void(FinPregunta)>>(std::move(respuesta));
        if (!shell.en_hilo_principal([&shell, nueva, actual, r] { preguntar_en_ventana(shell, nueva, actual, *r); })) {
            (*r)(FinPregunta{});
        }
    };
    e->progreso = [&app](std::string carga) { app.emitir("actualizar-progreso", std::move(carga), kEtiqueta); };
    // From the documents' release on, a later launch waits for the new version instead of opening
    // a document here that the restart would drop; a new version that fails to start takes it back.
    e->liberar_todos = [&shell, &app] {
        shell.anunciar_cierre(false);
        if (EstadoAbrir* estado = app.estado_abrir()) liberar_todos(app, *estado);
    };
    e->reanudar_documentos = [&shell, &app] {
        if (EstadoAbrir* estado = app.estado_abrir()) reanudar_documentos(*estado);
        // The copies whose last version did not go up keep syncing: nobody needs telling next time.
        olvidar_no_subidos(app.carpeta_aplicacion());
        shell.retirar_cierre();
    };
    e->guardar_estado = [&shell, &app] {
        (void)en_principal_y_esperar(shell, [&shell, &app] { guardar_estado_ventanas(shell, app); });
    };
    if (!terminar) terminar = [&shell](int codigo) { shell.salir(codigo); };
    // Still an update's closing: later launches hand over to the new version once this one ends.
    e->salir = [&shell, terminar](int codigo) {
        shell.anunciar_cierre(false);
        return shell.en_hilo_principal([terminar, codigo] { terminar(codigo); });
    };
    return e;
}

}  // namespace quendra
