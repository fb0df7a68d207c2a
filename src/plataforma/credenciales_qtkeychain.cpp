#include "plataforma/credenciales.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <memory>
#include <utility>

#include <qt6keychain/keychain.h>

namespace quendra {

namespace {

ErrorCredencial error_de(const QKeychain::Job& job) {
    ErrorCredencial e;
    switch (job.error()) {
        case QKeychain::EntryNotFound: e.tipo = FalloCredencial::no_encontrada; break;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented: e.tipo = FalloCredencial::almacen_no_disponible; break;
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser: e.tipo = FalloCredencial::denegada; break;
        default: e.tipo = FalloCredencial::otro; break;
    }
    e.texto = job.errorString().toStdString();
    return e;
}

ErrorCredencial sin_almacen() {
    return {FalloCredencial::almacen_no_disponible, "no hay almacen de credenciales en este proceso"};
}

// Runs `trabajo` on the main thread: at once when already there, else posted to the application
// object. False when there is no loop to run it.
bool en_hilo_principal(std::function<void()> trabajo) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    if (QThread::currentThread() == app->thread()) {
        trabajo();
        return true;
    }
    return QMetaObject::invokeMethod(app, std::move(trabajo), Qt::QueuedConnection);
}

// Starts one job of the store on the main thread, with the settings every one of ours has: no
// plain-file fallback, deleted when done. `respuesta` turns a job that ended well into the value.
// The continuation is shared between the posted start and the job's end, so it is answered at most
// once; a start that never runs (the loop ended first) drops it unanswered.
template <class Job, class Valor, class Fin>
void iniciar(std::string servicio, std::string usuario, std::function<void(Job&)> preparar,
             std::function<Valor(Job&)> respuesta, Fin fin) {
    auto compartida = std::make_shared<Fin>(std::move(fin));
    const bool puesto = en_hilo_principal([servicio = std::move(servicio), usuario = std::move(usuario),
                                           preparar = std::move(preparar), respuesta = std::move(respuesta),
                                           compartida] {
        auto* job = new Job(QString::fromStdString(servicio), QCoreApplication::instance());
        job->setInsecureFallback(false);
        job->setAutoDelete(true);
        job->setKey(QString::fromStdString(usuario));
        if (preparar) preparar(*job);
        QObject::connect(job, &QKeychain::Job::finished, job, [compartida, respuesta](QKeychain::Job* j) {
            Fin f = std::exchange(*compartida, nullptr);
            if (!f) return;
            if (j->error() != QKeychain::NoError) {
                f(std::unexpected(error_de(*j)));
            } else {
                f(respuesta(*static_cast<Job*>(j)));
            }
        });
        job->start();
    });
    if (!puesto) {
        if (Fin f = std::exchange(*compartida, nullptr)) f(std::unexpected(sin_almacen()));
    }
}

}  // namespace

void leer_credencial_almacen(std::string servicio, std::string usuario, FinLecturaCredencial fin) {
    iniciar<QKeychain::ReadPasswordJob, std::expected<std::string, ErrorCredencial>>(
        std::move(servicio), std::move(usuario), {},
        [](QKeychain::ReadPasswordJob& j) -> std::expected<std::string, ErrorCredencial> {
            return j.textData().toStdString();
        },
        std::move(fin));
}

void guardar_credencial_almacen(std::string servicio, std::string usuario, std::string secreto,
                                FinCambioCredencial fin) {
    iniciar<QKeychain::WritePasswordJob, std::expected<void, ErrorCredencial>>(
        std::move(servicio), std::move(usuario),
        [secreto = std::move(secreto)](QKeychain::WritePasswordJob& j) { j.setTextData(QString::fromStdString(secreto)); },
        [](QKeychain::WritePasswordJob&) -> std::expected<void, ErrorCredencial> { return {}; }, std::move(fin));
}

void borrar_credencial_almacen(std::string servicio, std::string usuario, FinCambioCredencial fin) {
    iniciar<QKeychain::DeletePasswordJob, std::expected<void, ErrorCredencial>>(
        std::move(servicio), std::move(usuario), {},
        [](QKeychain::DeletePasswordJob&) -> std::expected<void, ErrorCredencial> { return {}; }, std::move(fin));
}

}  // namespace quendra
