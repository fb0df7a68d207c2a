#include "app/instancia/canal_instancia.h"

#include "app/instancia/ficheros_instancia.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QTimer>

#include <chrono>

namespace quendra {
namespace {

// Launches of one person at once; a connection past them is closed unread.
constexpr std::size_t kConexionesMaximas = 64;
// A connection that has not sent its whole request by then is not a launch of ours.
constexpr std::chrono::milliseconds kEsperaPeticion{10000};

}  // namespace

void EnlaceCanal::fijar(CanalInstancia* canal) {
    const std::lock_guard l(mutex_);
    canal_ = canal;
}

void EnlaceCanal::responder(std::uint64_t id, std::string_view tipo) {
    const std::lock_guard l(mutex_);
    if (!canal_) return;
    QMetaObject::invokeMethod(
        canal_, [c = canal_, id, t = std::string(tipo)] { c->responder(id, t); }, Qt::QueuedConnection);
}

void EnlaceCanal::fijar_actualizando(std::function<bool()> actualizando) {
    const std::lock_guard l(mutex_);
    actualizando_ = std::move(actualizando);
}

bool EnlaceCanal::actualizando() {
    const std::lock_guard l(mutex_);
    return actualizando_ && actualizando_();
}

void RespuestaPendiente::dar(std::string_view tipo) {
    if (dada_) return;
    dada_ = true;
    enlace_->responder(id_, tipo);
}

void RespuestaPendiente::pedir_confirmacion() { dar(kTipoListo); }

CanalInstancia::CanalInstancia(std::shared_ptr<EnlaceCanal> enlace, Entregar entregar)
    : enlace_(std::move(enlace)), entregar_(std::move(entregar)) {}

bool CanalInstancia::escuchar(const QString& nombre, std::string& error) {
    servidor_ = new QLocalServer(this);
    servidor_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(servidor_, &QLocalServer::newConnection, this, [this] { conexion_nueva(); });
    if (servidor_->listen(nombre)) return true;
    error = servidor_->errorString().toStdString();
    delete servidor_;
    servidor_ = nullptr;
    return false;
}

void CanalInstancia::conexion_nueva() {
    while (QLocalSocket* s = servidor_->nextPendingConnection()) {
        // The folder keeps other users out; the peer's own credentials say so again, so a socket
        // reached some other way (a descriptor passed on, a folder opened up later) is not heard.
        if (conexiones_.size() >= kConexionesMaximas ||
            !par_del_mismo_usuario(static_cast<int>(s->socketDescriptor()))) {
            s->abort();
            s->deleteLater();
            continue;
        }
        const std::uint64_t id = siguiente_++;
        conexiones_[id].socket = s;
        connect(s, &QLocalSocket::readyRead, this, [this, id] { leer(id); });
        connect(s, &QLocalSocket::disconnected, this, [this, id] { quitar(id); });
        QTimer::singleShot(kEsperaPeticion, this, [this, id] {
            const auto it = conexiones_.find(id);
            if (it != conexiones_.end() && !it->second.pedida) it->second.socket->abort();
        });
    }
}

void CanalInstancia::leer(std::uint64_t id) {
    const auto it = conexiones_.find(id);
    if (it == conexiones_.end()) return;
    Conexion& c = it->second;
    const QByteArray b = c.socket->readAll();
    // One request per connection: after it only the launch's confirmation is read, once asked for.
    if (c.pedida && !c.por_confirmar) return;
    c.lector.anadir(std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
    if (c.pedida) {
        leer_confirmacion(id, c);
        return;
    }
    auto m = c.lector.siguiente();
    if (!m) return;
    const auto peticion = *m ? leer_segunda(**m) : std::nullopt;
    if (!peticion) {
        c.socket->abort();  // not one of ours, or beyond repair
        return;
    }
    c.pedida = true;
    if (cerrando) {
        escribir(c, kTipoCerrando);
        return;
    }
    escribir(c, kTipoEnCola);
    if (peticion->confirma) c.por_confirmar = *peticion;
    entregar_(*peticion, std::make_shared<RespuestaPendiente>(enlace_, id));
}

void CanalInstancia::leer_confirmacion(std::uint64_t id, Conexion& c) {
    auto m = c.lector.siguiente();
    if (!m) return;
    if (!*m || (*m)->tipo != kTipoConfirmar) {
        c.socket->abort();  // the launch did not confirm: the request is dropped unhandled
        return;
    }
    PeticionSegunda peticion = std::move(*c.por_confirmar);
    c.por_confirmar.reset();
    if (cerrando) {
        escribir(c, kTipoCerrando);
        return;
    }
    peticion.confirma = false;  // confirmed: this delivery is handled
    entregar_(std::move(peticion), std::make_shared<RespuestaPendiente>(enlace_, id));
}

std::string CanalInstancia::respuesta(std::string_view tipo) {
    if (tipo == kTipoCerrando && enlace_->actualizando()) return trama(tipo, {{std::string(kCampoActualizacion), true}});
    return trama(tipo);
}

void CanalInstancia::escribir(Conexion& c, std::string_view tipo) {
    const std::string t = respuesta(tipo);
    c.socket->write(t.data(), static_cast<qint64>(t.size()));
    c.socket->flush();
    if (tipo == kTipoEnCola || tipo == kTipoListo) return;
    c.respondida = true;
    // Closed once the answer has gone out.
    c.socket->disconnectFromServer();
}

void CanalInstancia::responder(std::uint64_t id, std::string_view tipo) {
    // A launch that went away before its answer has none to get (its request was handled all the same).
    const auto it = conexiones_.find(id);
    if (it == conexiones_.end() || it->second.respondida) return;
    // Only a request that asked for it waits for the launch's word.
    if (tipo == kTipoListo && !it->second.por_confirmar) return;
    escribir(it->second, tipo);
}

void CanalInstancia::quitar(std::uint64_t id) {
    const auto it = conexiones_.find(id);
    if (it == conexiones_.end()) return;
    it->second.socket->deleteLater();
    conexiones_.erase(it);
}

void CanalInstancia::terminar() {
    cerrando = true;
    auto conexiones = std::move(conexiones_);
    conexiones_.clear();
    for (auto& [id, c] : conexiones) {
        if (c.pedida && !c.respondida) {
            const std::string t = respuesta(kTipoCerrando);
            c.socket->write(t.data(), static_cast<qint64>(t.size()));
            // A few bytes into the kernel's buffer: at once, unless the launch stopped reading.
            c.socket->waitForBytesWritten(200);
        }
        c.socket->disconnect(this);
        c.socket->abort();
        delete c.socket;
    }
    if (servidor_) {
        servidor_->close();  // removes the socket file
        delete servidor_;
        servidor_ = nullptr;
    }
}

}  // namespace quendra
