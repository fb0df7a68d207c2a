#include "app/instancia/instancia_unica.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "plataforma/rutas.h"

namespace quendra {
namespace {

QString nombre_socket(const std::filesystem::path& ruta) { return QString::fromStdString(ruta.string()); }

bool escribir_todo(QLocalSocket& s, const std::string& datos, QDeadlineTimer limite) {
    if (s.write(datos.data(), static_cast<qint64>(datos.size())) != static_cast<qint64>(datos.size())) return false;
    while (s.bytesToWrite() > 0) {
        if (limite.hasExpired() || !s.waitForBytesWritten(static_cast<int>(limite.remainingTime()))) return false;
    }
    return true;
}

// Client side, with an instance known to be alive: sends the request and waits for its receipt.
// Any failure is the reason in `error`.
bool entregar(const std::filesystem::path& ruta, const PeticionSegunda& peticion, std::chrono::milliseconds espera,
              std::string& error) {
    const QDeadlineTimer limite(espera);
    QLocalSocket s;
    s.connectToServer(nombre_socket(ruta));
    if (!s.waitForConnected(static_cast<int>(limite.remainingTime()))) {
        error = "no se pudo conectar con la instancia en marcha: " + s.errorString().toStdString();
        return false;
    }
    if (!escribir_todo(s, trama_segunda(peticion), limite)) {
        error = "no se pudo entregar la peticion a la instancia en marcha: " + s.errorString().toStdString();
        return false;
    }
    LectorTramas lector;
    while (!limite.hasExpired()) {
        if (auto m = lector.siguiente()) {
            if (*m && (*m)->tipo == kTipoRecibido) return true;
            error = "respuesta no valida de la instancia en marcha";
            return false;
        }
        if (!s.waitForReadyRead(static_cast<int>(limite.remainingTime()))) break;
        const QByteArray b = s.readAll();
        lector.anadir(std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
    }
    error = "la instancia en marcha no confirmo la peticion";
    return false;
}

// An open descriptor of `ruta` (created owner-only if missing) that no program we start inherits.
int abrir_cerrojo(const std::filesystem::path& ruta) {
    return ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int bloquear(int fd, int modo) {
    int r;
    while ((r = ::flock(fd, modo)) != 0 && errno == EINTR) {
    }
    return r;
}

}  // namespace

struct Reclamador {
    // With the liveness lock held: the instance, listening on `ruta` when it can.
    static std::unique_ptr<InstanciaUnica> escuchar(const std::filesystem::path& ruta, int viva) {
        auto instancia = std::unique_ptr<InstanciaUnica>(new InstanciaUnica(ruta, viva));
        // Nobody else holds the lock, so a socket there is a dead instance's.
        QLocalServer::removeServer(nombre_socket(ruta));
        auto* servidor = new QLocalServer(instancia.get());
        servidor->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(servidor, &QLocalServer::newConnection, instancia.get(),
                         [p = instancia.get()] { p->conexion_nueva(); });
        if (servidor->listen(nombre_socket(ruta))) {
            instancia->servidor_ = servidor;
        } else {
            instancia->error_canal_ = "no se pudo abrir el canal de instancia unica: " + servidor->errorString().toStdString();
        }
        return instancia;
    }
};

InstanciaUnica::InstanciaUnica(std::filesystem::path ruta, int viva) : ruta_(std::move(ruta)), viva_(viva) {}

InstanciaUnica::~InstanciaUnica() {
    if (servidor_) servidor_->close();  // removes the socket file
    // Only now may a later launch become the instance. The file itself stays: removing a lock file
    // while another launch waits on it would let two hold "the" lock.
    if (viva_ >= 0) ::close(viva_);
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
    auto carpeta = carpeta_instancia();
    if (!carpeta) return std::unexpected(carpeta.error());
    return *carpeta / "instancia.sock";
}

std::expected<Reclamo, std::string> reclamar_instancia(const std::filesystem::path& ruta,
                                                       const PeticionSegunda& peticion,
                                                       std::chrono::milliseconds espera) {
    // Launches claim one at a time, so that the one that becomes the instance is listening before
    // the next looks. The lock goes with the descriptor.
    std::filesystem::path ruta_turno = ruta;
    ruta_turno += ".lock";
    const int turno = abrir_cerrojo(ruta_turno);
    if (turno >= 0) (void)bloquear(turno, LOCK_EX);
    struct Soltar {
        int fd;
        ~Soltar() {
            if (fd >= 0) ::close(fd);
        }
    } soltar{turno};

    std::filesystem::path ruta_viva = ruta;
    ruta_viva.replace_extension(".viva");
    const int viva = abrir_cerrojo(ruta_viva);
    if (viva < 0) return std::unexpected("no se pudo abrir " + ruta_viva.string() + ": " + std::strerror(errno));
    if (bloquear(viva, LOCK_EX | LOCK_NB) == 0) return Reclamador::escuchar(ruta, viva);
    const int error_bloqueo = errno;
    ::close(viva);
    if (error_bloqueo != EWOULDBLOCK) {
        return std::unexpected("no se pudo comprobar la instancia en marcha: " + std::string(std::strerror(error_bloqueo)));
    }
    // An instance is alive: hand over to it, and never take its place whatever happens.
    std::string error;
    if (entregar(ruta, peticion, espera, error)) return Entregado{};
    return NoEntregado{error};
}

}  // namespace quendra
