#include "app/instancia/instancia_unica.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "plataforma/rutas.h"

namespace quendra {
namespace {

// Only bounds a peer that stopped answering; nothing waits for these to pass.
constexpr int kLimiteMs = 10000;

QString nombre_socket(const std::filesystem::path& ruta) { return QString::fromStdString(ruta.string()); }

bool escribir_todo(QLocalSocket& s, const std::string& datos, QDeadlineTimer limite) {
    if (s.write(datos.data(), static_cast<qint64>(datos.size())) != static_cast<qint64>(datos.size())) return false;
    while (s.bytesToWrite() > 0) {
        if (limite.hasExpired() || !s.waitForBytesWritten(static_cast<int>(limite.remainingTime()))) return false;
    }
    return true;
}

// Client side: connected means a live instance. Sends the request and waits for its receipt.
enum class Entrega { sin_instancia, entregada, fallida };
Entrega entregar(const std::filesystem::path& ruta, const PeticionSegunda& peticion, std::string& error) {
    QLocalSocket s;
    s.connectToServer(nombre_socket(ruta));
    if (!s.waitForConnected(kLimiteMs)) return Entrega::sin_instancia;
    QDeadlineTimer limite(kLimiteMs);
    if (!escribir_todo(s, trama_segunda(peticion), limite)) {
        error = "no se pudo entregar la peticion a la instancia en marcha: " + s.errorString().toStdString();
        return Entrega::fallida;
    }
    LectorTramas lector;
    while (!limite.hasExpired()) {
        if (auto m = lector.siguiente()) {
            if (*m && (*m)->tipo == kTipoRecibido) return Entrega::entregada;
            error = "respuesta no valida de la instancia en marcha";
            return Entrega::fallida;
        }
        if (!s.waitForReadyRead(static_cast<int>(limite.remainingTime()))) break;
        const QByteArray b = s.readAll();
        lector.anadir(std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
    }
    error = "la instancia en marcha no confirmo la peticion";
    return Entrega::fallida;
}

}  // namespace

struct Reclamador {
    // The instance listening on `ruta`; none, with the server's error, when it cannot listen.
    static std::unique_ptr<InstanciaUnica> escuchar(const std::filesystem::path& ruta, std::string& error,
                                                    bool& en_uso) {
        auto instancia = std::unique_ptr<InstanciaUnica>(new InstanciaUnica(ruta));
        auto* servidor = new QLocalServer(instancia.get());
        instancia->servidor_ = servidor;
        servidor->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(servidor, &QLocalServer::newConnection, instancia.get(),
                         [p = instancia.get()] { p->conexion_nueva(); });
        if (servidor->listen(nombre_socket(ruta))) return instancia;
        error = servidor->errorString().toStdString();
        en_uso = servidor->serverError() == QAbstractSocket::AddressInUseError;
        instancia->servidor_ = nullptr;
        return nullptr;
    }
};

InstanciaUnica::InstanciaUnica(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}

InstanciaUnica::~InstanciaUnica() {
    if (servidor_) servidor_->close();  // removes the socket file
}

void InstanciaUnica::al_recibir(std::function<void(const PeticionSegunda&)> receptor) {
    receptor_ = std::move(receptor);
    auto pendientes = std::move(pendientes_);
    pendientes_.clear();
    for (const auto& p : pendientes) receptor_(p);
}

void InstanciaUnica::conexion_nueva() {
    while (QLocalSocket* s = servidor_->nextPendingConnection()) {
        auto lector = std::make_shared<LectorTramas>();
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s, lector] {
            const QByteArray b = s->readAll();
            lector->anadir(std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
            while (auto m = lector->siguiente()) {
                const auto peticion = *m ? leer_segunda(**m) : std::nullopt;
                if (!peticion) {
                    s->abort();  // not one of ours, or beyond repair
                    return;
                }
                const std::string recibo = trama(kTipoRecibido);
                s->write(recibo.data(), static_cast<qint64>(recibo.size()));
                // Into the kernel's buffer now: the receiver may end this process right away.
                s->flush();
                s->disconnectFromServer();
                if (receptor_) {
                    receptor_(*peticion);
                } else {
                    pendientes_.push_back(*peticion);
                }
                return;
            }
        });
    }
}

std::expected<std::filesystem::path, std::string> ruta_instancia() {
    auto base = base_temporal();
    if (!base) return std::unexpected(base.error());
    return *base / "instancia.sock";
}

std::expected<std::variant<std::unique_ptr<InstanciaUnica>, Entregado>, std::string> reclamar_instancia(
    const std::filesystem::path& ruta, const PeticionSegunda& peticion) {
    // Launches claim one at a time: two that start together with a dead instance's socket must not
    // both find it stale and replace each other's. The lock goes with the descriptor.
    std::filesystem::path ruta_cerrojo = ruta;
    ruta_cerrojo += ".lock";
    const int cerrojo = ::open(ruta_cerrojo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (cerrojo >= 0) {
        while (::flock(cerrojo, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    struct Soltar {
        int fd;
        ~Soltar() {
            if (fd >= 0) ::close(fd);
        }
    } soltar{cerrojo};

    std::string error;
    // Two rounds: a launch that finds a socket nobody answers removes it and tries once more.
    for (int ronda = 0; ronda < 2; ++ronda) {
        switch (entregar(ruta, peticion, error)) {
            case Entrega::entregada:
                return Entregado{};
            case Entrega::fallida:
                return std::unexpected(error);
            case Entrega::sin_instancia:
                break;
        }
        bool en_uso = false;
        if (auto instancia = Reclamador::escuchar(ruta, error, en_uso)) {
            return std::variant<std::unique_ptr<InstanciaUnica>, Entregado>(std::move(instancia));
        }
        if (!en_uso) break;
        // The file is there but nobody answered on it a moment ago: the stale socket of a dead
        // instance. The next round checks once more before listening in its place.
        if (ronda == 0) {
            QLocalSocket s;
            s.connectToServer(nombre_socket(ruta));
            if (!s.waitForConnected(kLimiteMs)) QLocalServer::removeServer(nombre_socket(ruta));
        }
    }
    return std::unexpected("no se pudo abrir el canal de instancia unica: " + error);
}

}  // namespace quendra
