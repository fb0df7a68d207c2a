#include "app/instancia/servicios.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <stop_token>

#include "acciones/abrir/apertura.h"
#include "acciones/abrir/liberacion.h"
#include "acciones/configuracion/configuracion.h"
#include "acciones/subir/subida.h"
#include "acciones/vista_previa/vista_previa.h"
#include "app/ventanas/avisos.h"
#include "app/ventanas/confirmar.h"
#include "app/ventanas/pasos_ventana.h"
#include "app/ventanas/ventana_principal.h"
#include "plataforma/autoinicio.h"
#include "plataforma/versiones.h"
#include "util/arranque_log.h"

namespace quendra {
namespace {

// A box that nobody answers closes by itself after this long: the launch that shows it does not
// stay for ever.
constexpr int kEsperaAvisoArranqueMs = 10 * 60 * 1000;

// A launch comes from a person (a menu, a link in the browser) and has no console: when the running
// instance did not take it, the person is told so, not only its standard error. Only with a display
// of its own (the program itself, never a stand-in without widgets).
void avisar_no_entregado(const NoEntregado& no) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    QMessageBox caja(QMessageBox::Warning, QStringLiteral("Quendra Dazo"),
                     no.se_cerraba ? QString::fromUtf8("Quendra Dazo se estaba cerrando y no ha terminado a tiempo. "
                                                       "Vuelva a abrirlo dentro de unos momentos.")
                                   : QString::fromUtf8("Quendra Dazo ya está abierto, pero no ha respondido. "
                                                       "Vuelva a intentarlo dentro de unos momentos."),
                     QMessageBox::Ok);
    caja.setInformativeText(QString::fromStdString(no.motivo));
    caja.button(QMessageBox::Ok)->setText(QStringLiteral("Aceptar"));
    QTimer::singleShot(kEsperaAvisoArranqueMs, &caja, [&caja] { caja.done(QMessageBox::Ok); });
    caja.exec();
}

void traer_adelante(shell::Shell& shell, const char* etiqueta) {
    shell.mostrar(etiqueta);
    if (shell::VentanaWeb* v = shell.ventana(etiqueta); v && v->isMinimized()) v->showNormal();
    shell.enfocar(etiqueta);
}

}  // namespace

std::expected<void, std::string> instalar_avisos(shell::Shell& shell, Aplicacion& app) {
    if (auto r = crear_ventana_aviso(shell); !r) return r;
    auto avisos = crear_avisos(shell);
    auto confirmaciones = crear_confirmaciones(shell);
    app.fijar_ventanas_aviso(
        [avisos](std::string t, std::string x, std::string e) {
            mostrar_aviso(avisos, std::move(t), std::move(x), std::move(e));
        },
        [confirmaciones](std::string t, std::string x, std::string si, std::optional<std::string> no,
                         std::function<void(bool)> fin) {
            confirmar(confirmaciones, std::move(t), std::move(x), std::move(si), std::move(no), std::move(fin));
        });
    return {};
}

DestinosEnlace destinos_enlace(Aplicacion& app) {
    DestinosEnlace d;
    d.abrir = [&app](const MapaTextos& pares) { abrir_documento_enlace(app, pares); };
    d.subir = [&app](const MapaTextos& pares) { subir_carpeta_enlace(app, pares); };
    return d;
}

void registrar_enlaces(Aplicacion& app) {
    // The launcher beside us, which takes the link's token out of its public command line before the
    // application's libraries load; in an updated version, through the link that follows updates.
    // Without it (no /proc) nothing is registered, as for any failure of the registration.
    const auto lanzador = lanzador_propio();
    if (!lanzador) return;
    auto registro = registro_esquema_usuario(*lanzador);
    // xdg-mime may take seconds: it runs beside the start, and closing the application ends it rather
    // than waiting for it. Its failure changes nothing for this run.
    auto parada = std::make_shared<std::stop_source>();
    if (auto* qapp = QCoreApplication::instance()) {
        QObject::connect(qapp, &QCoreApplication::aboutToQuit, qapp, [parada] { parada->request_stop(); });
    }
    app.lanzar_bloqueante([registro = std::move(registro), parada] {
        (void)registrar_esquema(registro, parada->get_token());
    });
}

void atender_enlaces_iniciales(Aplicacion& app, const std::vector<std::string>& argumentos) {
    const auto carga = carga_de_argumentos(argumentos);
    if (carga) al_recibir_enlaces(destinos_enlace(app), *carga);
}

std::expected<Bandeja*, std::string> crear_bandeja(shell::Shell& shell, Aplicacion& app, TerminarAplicacion terminar) {
    if (!terminar) terminar = [&shell](int codigo) { shell.salir(codigo); };
    EntornoBandeja e;
    e.shell = &shell;
    e.app = &app;
    e.crear_configuracion = [&shell, &app] { (void)crear_ventana_configuracion(shell, app); };
    e.autoinicio_activo = []() -> std::optional<bool> {
        auto r = autoinicio_activo();
        return r ? std::optional<bool>(*r) : std::nullopt;
    };

    // The closing steps; the window ones are carried to the main thread.
    PasosCierre& c = e.cierre;
    // The application's one set of confirmations, so that every question gets its own number.
    c.preguntar = [&app](std::string t, std::string x, std::string si, std::optional<std::string> no,
                         std::function<void(bool)> fin) {
        app.confirmar(std::move(t), std::move(x), std::move(si), std::move(no), std::move(fin));
    };
    c.en_tarea = [&app](std::function<void()> t) { app.lanzar_hilo(std::move(t)); };
    c.anunciar = [&shell] { shell.anunciar_cierre(); };
    c.pedir_cierre = [&app] { app.pedir_cierre(); };
    // Accepted: nothing opens the documents' lines again, a failed update's resume included.
    c.liberar_todos = [&app] {
        OpcionesLiberarTodos opciones;
        opciones.definitivo = true;
        if (EstadoAbrir* estado = app.estado_abrir()) liberar_todos(app, *estado, opciones);
    };
    c.guardar_estado = [&shell, &app] {
        return en_principal_y_esperar(shell, [&shell, &app] { guardar_estado_ventanas(shell, app); });
    };
    c.cerrar_vista_previa = [&shell, &app] {
        return en_principal_y_esperar(shell, [&app] { cerrar_vista_previa(app); });
    };
    c.salir = [&shell, terminar](int codigo) {
        shell.anunciar_cierre();
        return shell.en_hilo_principal([terminar, codigo] { terminar(codigo); });
    };

    // The check mark follows every switch, the configuration window's included (which may come
    // from a task); the tray it marks exists only below.
    auto destino = std::make_shared<QPointer<Bandeja>>();
    auto marcar = [publicar = shell.publicador(), destino](bool marcado) {
        publicar([destino, marcado] {
            if (*destino) (*destino)->marcar_autoinicio(marcado);
        });
    };
    e.aplicar_autoinicio = [marcar](bool activar) { aplicar_autoinicio(activar, marcar); };

    const auto activo = autoinicio_activo();
    auto* bandeja = new Bandeja(std::move(e), activo && *activo);
    bandeja->setParent(&shell);
    *destino = bandeja;
    if (const PasosVentanaConfiguracion* previos = app.pasos_configuracion()) {
        auto pasos = std::make_shared<PasosVentanaConfiguracion>(*previos);
        pasos->marcar_autoinicio = marcar;
        app.fijar_pasos_configuracion(std::move(pasos));
    }
    return bandeja;
}

void segunda_instancia(const EntornoSegunda& entorno, const PeticionSegunda& peticion) {
    if (const auto carga = carga_de_argumentos(peticion.argumentos)) al_recibir_enlaces(entorno.destinos, *carga);
    for (const auto& a : peticion.argumentos) {
        if (empieza_por_enlace(a)) return;
    }
    shell::Shell& shell = *entorno.shell;
    if (shell.ventana("main")) {
        traer_adelante(shell, "main");
    } else if (shell.ventana("configuracion")) {
        traer_adelante(shell, "configuracion");
    } else if (entorno.crear_inicial) {
        entorno.crear_inicial();
    }
}

void atender_segundas_instancias(InstanciaUnica& instancia, shell::Shell& shell, Aplicacion& app) {
    EntornoSegunda e;
    e.shell = &shell;
    e.destinos = destinos_enlace(app);
    // As at start-up: a stored server the main window cannot show opens the configuration window.
    e.crear_inicial = [&shell, &app] { (void)crear_ventana_inicial(shell, app); };
    // A launch while the application closes is not handled here: it waits for this process to end.
    instancia.al_recibir([e](const PeticionSegunda& p) { segunda_instancia(e, p); }, shell.consulta_cierre(),
                         shell.consulta_actualizacion());
}

std::optional<int> reclamar_instancia_proceso(std::unique_ptr<InstanciaUnica>& instancia,
                                              const EsperasInstancia& esperas) {
    const auto ruta = ruta_instancia();
    if (!ruta) {
        std::fprintf(stderr, "quendra-link: sin instancia unica: %s\n", ruta.error().c_str());
        return std::nullopt;
    }
    const PeticionSegunda peticion{argumentos_proceso(), QDir::currentPath().toStdString()};
    auto r = reclamar_instancia(*ruta, peticion, esperas);
    if (!r) {
        std::fprintf(stderr, "quendra-link: sin instancia unica: %s\n", r.error().c_str());
        return std::nullopt;
    }
    if (const auto* entregado = std::get_if<Entregado>(&*r)) {
        if (!entregado->nota.empty()) std::fprintf(stderr, "quendra-link: %s\n", entregado->nota.c_str());
        return 0;
    }
    if (const auto* no = std::get_if<NoEntregado>(&*r)) {
        std::fprintf(stderr, "quendra-link: ya hay una instancia en marcha y no atendio este arranque: %s\n",
                     no->motivo.c_str());
        avisar_no_entregado(*no);
        return kCodigoInstanciaSinRespuesta;
    }
    instancia = std::move(std::get<std::unique_ptr<InstanciaUnica>>(*r));
    if (!instancia->error_canal().empty()) {
        std::fprintf(stderr, "quendra-link: otros arranques no llegaran a esta instancia: %s\n",
                     instancia->error_canal().c_str());
    }
    return std::nullopt;
}

std::vector<std::string> argumentos_proceso() {
    std::vector<std::string> r;
    for (const QString& a : QCoreApplication::arguments()) r.push_back(a.toStdString());
    return r;
}

}  // namespace quendra
