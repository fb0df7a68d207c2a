#include "app/instancia/instancia_unica.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QThread>

#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <utility>

#include "app/instancia/canal_instancia.h"
#include "app/instancia/ficheros_instancia.h"
#include "plataforma/rutas.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How often a launch looks again at a lock another process holds.
constexpr auto kPausaSondeo = 20ms;

// The name the socket is reached by: its path, or, past what a socket address holds (a deep home
// folder), the same file through the descriptor of its folder, which /proc/self/fd names shortly.
QString nombre_socket(const fs::path& ruta, int carpeta) {
    if (ruta.native().size() < sizeof(sockaddr_un::sun_path) || carpeta < 0) {
        return QString::fromStdString(ruta.string());
    }
    return QString::fromStdString("/proc/self/fd/" + std::to_string(carpeta) + "/" + ruta.filename().string());
}

int bloquear(int fd, int modo) {
    int r;
    while ((r = ::flock(fd, modo)) != 0 && errno == EINTR) {
    }
    return r;
}

std::chrono::milliseconds restante(const QDeadlineTimer& limite) {
    return std::chrono::milliseconds(std::max<qint64>(limite.remainingTime(), 0));
}

// The names of the instance's files beside its socket.
std::string nombre_turno(const fs::path& ruta) { return ruta.filename().string() + ".lock"; }
std::string nombre_viva(const fs::path& ruta) { return ruta.stem().string() + ".viva"; }

// Who holds the liveness lock: "<pid> <machine>", written by the instance once it holds it. The
// instance folder may lie on a network file system shared with other machines, whose locks reach
// here but whose sockets do not.
std::string maquina_propia() {
    char nombre[HOST_NAME_MAX + 1] = {};
    if (::gethostname(nombre, sizeof nombre - 1) != 0) return {};
    return nombre;
}

void escribir_titular(int viva) {
    const std::string t = std::to_string(::getpid()) + " " + maquina_propia() + "\n";
    if (::ftruncate(viva, 0) == 0) (void)!::pwrite(viva, t.data(), t.size(), 0);
}

struct Titular {
    std::string pid;
    std::string maquina;
};

Titular leer_titular(int viva) {
    char b[256] = {};
    const ssize_t n = ::pread(viva, b, sizeof b - 1, 0);
    Titular t;
    if (n <= 0) return t;
    std::string texto(b, static_cast<std::size_t>(n));
    const auto blanco = texto.find(' ');
    const auto fin = texto.find('\n');
    if (blanco == std::string::npos || fin == std::string::npos || fin < blanco) return t;
    t.pid = texto.substr(0, blanco);
    t.maquina = texto.substr(blanco + 1, fin - blanco - 1);
    return t;
}

// Launches claim one at a time, so that the one that becomes the instance listens before the next
// looks. Held only while claiming or handing over; a launch never waits for it past `limite`.
class Turno {
public:
    Turno(int carpeta, const fs::path& ruta, const QDeadlineTimer& limite) {
        auto f = abrir_cerrojo_instancia(carpeta, nombre_turno(ruta), restante(limite));
        // Without the turn file the claim still works, only less orderly.
        if (!f) return;
        fd_ = std::move(*f);
        while (bloquear(fd_.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || limite.hasExpired()) {
                fd_.cerrar();
                agotado_ = true;
                return;
            }
            std::this_thread::sleep_for(kPausaSondeo);
        }
    }
    bool agotado() const { return agotado_; }
    void soltar() { fd_.cerrar(); }

private:
    Descriptor fd_;
    bool agotado_ = false;
};

// Waits, at most until `limite`, for nobody to hold the liveness lock; it takes nothing itself.
bool esperar_liberacion(int carpeta, const fs::path& ruta, const QDeadlineTimer& limite) {
    const Descriptor viva(::openat(carpeta, nombre_viva(ruta).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (viva.fd < 0) return true;
    for (;;) {
        if (bloquear(viva.fd, LOCK_SH | LOCK_NB) == 0) {
            (void)bloquear(viva.fd, LOCK_UN);
            return true;
        }
        if (limite.hasExpired()) return false;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kPausaSondeo, restante(limite)));
    }
}

// Waits, at most until `limite`, for someone to hold the liveness lock (an update's new version
// taking the place); it takes nothing itself.
bool esperar_toma(int carpeta, const fs::path& ruta, const QDeadlineTimer& limite) {
    const Descriptor viva(::openat(carpeta, nombre_viva(ruta).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (viva.fd < 0) return false;
    for (;;) {
        if (bloquear(viva.fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
        (void)bloquear(viva.fd, LOCK_UN);
        if (limite.hasExpired()) return false;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kPausaSondeo, restante(limite)));
    }
}

bool escribir_todo(QLocalSocket& s, const std::string& datos, const QDeadlineTimer& limite) {
    if (s.write(datos.data(), static_cast<qint64>(datos.size())) != static_cast<qint64>(datos.size())) return false;
    while (s.bytesToWrite() > 0) {
        if (limite.hasExpired() || !s.waitForBytesWritten(static_cast<int>(limite.remainingTime()))) return false;
    }
    return true;
}

enum class Contestacion {
    recibido,
    cerrando,
    sin_conexion,   // refused, or closed without an answer: the instance may be ending
    sin_respuesta,  // connected, but no answer in time: the instance is alive and does not answer
    // confirmed, and no final answer in time: the instance has the launch's word and handles it
    confirmada_sin_respuesta,
    invalida,       // not our instance's answer, or not our user's socket
};

// The client side, with an instance known to be alive: sends the request, then waits for the
// channel to say it has it (within `esperas.recibo`) and for the final answer (within
// `esperas.cierre` from then), never past `fin`. Any failure is the reason in `motivo`.
Contestacion pedir(int carpeta, const fs::path& ruta, const PeticionSegunda& peticion, const EsperasInstancia& esperas,
                   const QDeadlineTimer& fin, std::string& motivo, bool& por_actualizacion) {
    // "cerrando", and whether the closing is an update's.
    const auto cerrando = [&por_actualizacion](const Mensaje& m) {
        const auto it = m.cuerpo.find(kCampoActualizacion);
        if (it != m.cuerpo.end() && it->is_boolean() && it->get<bool>()) por_actualizacion = true;
        return Contestacion::cerrando;
    };
    QDeadlineTimer limite = std::min(QDeadlineTimer(esperas.recibo), fin);
    QLocalSocket s;
    s.connectToServer(nombre_socket(ruta, carpeta));
    if (!s.waitForConnected(static_cast<int>(restante(limite).count()))) {
        motivo = "no se pudo conectar con la instancia en marcha: " + s.errorString().toStdString();
        return Contestacion::sin_conexion;
    }
    // The name may lead elsewhere (a link, or a socket left by another user while the folder was
    // open to others): the command line, a link's token with it, goes to this user's instance only.
    if (!par_del_mismo_usuario(static_cast<int>(s.socketDescriptor()))) {
        motivo = "el canal de la instancia en marcha no es de este usuario";
        return Contestacion::invalida;
    }
    PeticionSegunda con_confirmacion = peticion;
    con_confirmacion.confirma = true;
    if (!escribir_todo(s, trama_segunda(con_confirmacion), limite)) {
        motivo = "no se pudo entregar la peticion a la instancia en marcha: " + s.errorString().toStdString();
        return Contestacion::sin_conexion;
    }
    bool en_cola = false;
    bool confirmada = false;
    LectorTramas lector;
    for (;;) {
        while (auto m = lector.siguiente()) {
            const std::string tipo = *m ? (*m)->tipo : std::string();
            if (tipo == kTipoRecibido) return Contestacion::recibido;
            if (tipo == kTipoCerrando) return cerrando(**m);
            if (tipo == kTipoListo && en_cola && !confirmada) {
                // Still here: from this word on the instance handles it, and this launch says so.
                if (!escribir_todo(s, trama(kTipoConfirmar), limite)) {
                    motivo = "no se pudo confirmar la peticion a la instancia en marcha: " + s.errorString().toStdString();
                    return Contestacion::sin_conexion;
                }
                confirmada = true;
                limite = std::min(QDeadlineTimer(esperas.cierre), fin);
                continue;
            }
            if (tipo != kTipoEnCola) {
                motivo = "respuesta no valida de la instancia en marcha";
                return Contestacion::invalida;
            }
            // It has the request: now its main thread has to take it (said once; a repeat changes nothing).
            if (!en_cola) limite = std::min(QDeadlineTimer(esperas.cierre), fin);
            en_cola = true;
        }
        if (limite.hasExpired() || !s.waitForReadyRead(static_cast<int>(restante(limite).count()))) {
            if (s.state() != QLocalSocket::ConnectedState) break;
            // Confirmed: the instance handles it as soon as its main thread can; unconfirmed, it
            // never will (this launch goes without its word).
            if (confirmada) return Contestacion::confirmada_sin_respuesta;
            motivo = "la instancia en marcha no atendio la peticion";
            return Contestacion::sin_respuesta;
        }
        const QByteArray b = s.readAll();
        lector.anadir(std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
    }
    // Whatever came before the connection closed.
    const QByteArray b = s.readAll();
    lector.anadir(std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
    while (auto m = lector.siguiente()) {
        if (*m && (*m)->tipo == kTipoRecibido) return Contestacion::recibido;
        if (*m && (*m)->tipo == kTipoCerrando) return cerrando(**m);
    }
    // Confirmed and then cut off: the instance ended (it says "cerrando" when it will not handle a
    // request it was owing), so the request may have been handled just before.
    if (confirmada) return Contestacion::confirmada_sin_respuesta;
    motivo = "la instancia en marcha cerro la conexion sin contestar";
    return Contestacion::sin_conexion;
}

}  // namespace

struct Reclamador {
    // With the liveness lock held: the instance, listening on `ruta` when it can.
    static std::unique_ptr<InstanciaUnica> escuchar(const fs::path& ruta, Descriptor carpeta, Descriptor viva) {
        auto instancia = std::unique_ptr<InstanciaUnica>(new InstanciaUnica(ruta, std::exchange(viva.fd, -1)));
        InstanciaUnica* p = instancia.get();
        escribir_titular(p->viva_);
        p->carpeta_ = std::exchange(carpeta.fd, -1);
        const QString nombre = nombre_socket(ruta, p->carpeta_);
        // Nobody else holds the lock, so what is under the socket's name is a dead instance's socket,
        // or nothing of ours.
        despejar_socket_instancia(p->carpeta_, ruta.filename().string());
        p->enlace_ = std::make_shared<EnlaceCanal>();
        p->hilo_ = new QThread;
        p->hilo_->setObjectName(QStringLiteral("quendra-instancia"));
        p->canal_ = new CanalInstancia(p->enlace_, [p](PeticionSegunda peticion, std::shared_ptr<RespuestaPendiente> r) {
            // Queued for the main thread; dropped there unrun (the loop gone), it answers "cerrando".
            QMetaObject::invokeMethod(
                p, [p, peticion = std::move(peticion), r = std::move(r)]() mutable { p->atender(std::move(peticion), std::move(r)); },
                Qt::QueuedConnection);
        });
        p->canal_->moveToThread(p->hilo_);
        p->hilo_->start();
        bool escucha = false;
        std::string error;
        QMetaObject::invokeMethod(
            p->canal_, [&] { escucha = p->canal_->escuchar(nombre, error); }, Qt::BlockingQueuedConnection);
        if (escucha) {
            p->enlace_->fijar(p->canal_);
        } else {
            p->error_canal_ = "no se pudo abrir el canal de instancia unica: " + error;
        }
        // Past the event loop's end nothing reaches the main thread: later launches are told at once.
        if (auto* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, p, [c = p->canal_] { c->cerrando = true; });
        }
        return instancia;
    }
};

InstanciaUnica::InstanciaUnica(fs::path ruta, int viva) : ruta_(std::move(ruta)), viva_(viva) {}

InstanciaUnica::~InstanciaUnica() {
    if (canal_) {
        canal_->cerrando = true;
        // Every launch still owed an answer is told now; the socket file goes with the server.
        QMetaObject::invokeMethod(canal_, [c = canal_] { c->terminar(); }, Qt::BlockingQueuedConnection);
        enlace_->fijar(nullptr);
        hilo_->quit();
        hilo_->wait();
        delete canal_;
        delete hilo_;
    }
    // Their launches have their answer already; nothing reaches the channel any more.
    pendientes_.clear();
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    if (carpeta_ >= 0) ::close(carpeta_);
    // Only now may a later launch become the instance. The file itself stays: removing a lock file
    // while another launch waits on it would let two hold "the" lock.
    if (viva_ >= 0) ::close(viva_);
}

void InstanciaUnica::al_recibir(std::function<void(const PeticionSegunda&)> receptor, std::function<bool()> cerrando,
                                std::function<bool()> actualizando) {
    receptor_ = std::move(receptor);
    cerrando_ = std::move(cerrando);
    if (enlace_) enlace_->fijar_actualizando(std::move(actualizando));
    auto pendientes = std::move(pendientes_);
    pendientes_.clear();
    for (auto& [peticion, respuesta] : pendientes) atender(std::move(peticion), std::move(respuesta));
}

void InstanciaUnica::atender(PeticionSegunda peticion, std::shared_ptr<RespuestaPendiente> respuesta) {
    // Closing would cut off whatever the request starts, and no window may come up now (past the
    // event loop's end too, should a teardown run it): the launch waits for this process to end and
    // takes its place with its own command line.
    if ((canal_ && canal_->cerrando) || (cerrando_ && cerrando_())) {
        respuesta->dar(kTipoCerrando);
        return;
    }
    if (!receptor_) {
        pendientes_.emplace_back(std::move(peticion), std::move(respuesta));
        return;
    }
    // Ready: the launch may have given up meanwhile, and then reports a failure; it is handled only
    // once the launch confirms it is still there.
    if (peticion.confirma) {
        respuesta->pedir_confirmacion();
        return;
    }
    receptor_(peticion);
    respuesta->dar(kTipoRecibido);
}

std::expected<fs::path, std::string> ruta_instancia() {
    auto carpeta = carpeta_instancia();
    if (!carpeta) return std::unexpected(carpeta.error());
    return *carpeta / "instancia.sock";
}

std::expected<Reclamo, std::string> reclamar_instancia(const fs::path& ruta, const PeticionSegunda& peticion,
                                                       const EsperasInstancia& esperas) {
    // The whole claim is bounded: a closing instance gets this long to end.
    const QDeadlineTimer fin(esperas.recibo + esperas.cierre);
    auto carpeta = abrir_carpeta_instancia(ruta.parent_path());
    if (!carpeta) return std::unexpected(carpeta.error());
    const int dir = carpeta->fd;
    // Since the instance last took a connection: it is ending past its event loop, or broken.
    std::optional<QDeadlineTimer> fin_sin_conexion;
    bool se_cerraba = false;
    // The instance said it closes for an update: once it has ended, its new version takes the
    // place (once waited for).
    bool por_actualizacion = false;
    bool reinicio_esperado = false;
    const auto tras_su_fin = [&] {
        if (!por_actualizacion || reinicio_esperado) return;
        reinicio_esperado = true;
        (void)esperar_toma(dir, ruta, std::min(fin, QDeadlineTimer(esperas.reinicio)));
    };
    for (;;) {
        Turno turno(dir, ruta, fin);
        if (turno.agotado()) {
            return NoEntregado{se_cerraba ? "la instancia en marcha se estaba cerrando y no termino a tiempo"
                                          : "otro arranque no solto el turno de la instancia unica",
                               se_cerraba};
        }
        auto viva = abrir_cerrojo_instancia(dir, nombre_viva(ruta), restante(fin));
        if (!viva) return std::unexpected(viva.error());
        if (bloquear(viva->fd, LOCK_EX | LOCK_NB) == 0) {
            return Reclamador::escuchar(ruta, std::move(*carpeta), std::move(*viva));
        }
        if (errno != EWOULDBLOCK) {
            return std::unexpected("no se pudo comprobar la instancia en marcha: " + std::string(std::strerror(errno)));
        }
        const Titular titular = leer_titular(viva->fd);
        // An instance is alive: hand over to it, and never take its place while it lives.
        std::string motivo;
        const Contestacion c = pedir(dir, ruta, peticion, esperas, fin, motivo, por_actualizacion);
        turno.soltar();
        switch (c) {
            case Contestacion::recibido:
                return Entregado{};
            case Contestacion::confirmada_sin_respuesta:
                return Entregado{"la instancia en marcha tiene la peticion confirmada y aun no ha dicho que la atendio"};
            case Contestacion::sin_respuesta:
            case Contestacion::invalida:
                return NoEntregado{motivo, se_cerraba};
            case Contestacion::cerrando:
                se_cerraba = true;
                fin_sin_conexion.reset();
                if (fin.hasExpired()) return NoEntregado{"la instancia en marcha se estaba cerrando y no termino a tiempo", true};
                if (esperar_liberacion(dir, ruta, std::min(fin, QDeadlineTimer(1s)))) tras_su_fin();
                continue;
            case Contestacion::sin_conexion:
                // Ended meanwhile (or the lock was only another launch's look at it): claim again.
                if (esperar_liberacion(dir, ruta, QDeadlineTimer(0))) {
                    tras_su_fin();
                    continue;
                }
                if (!titular.maquina.empty() && titular.maquina != maquina_propia()) {
                    return NoEntregado{motivo + " (la instancia en marcha es el proceso " + titular.pid + " de " +
                                       titular.maquina + ")",
                                       se_cerraba};
                }
                if (!fin_sin_conexion) fin_sin_conexion = QDeadlineTimer(esperas.recibo);
                if (fin_sin_conexion->hasExpired() || fin.hasExpired()) return NoEntregado{motivo, se_cerraba};
                // An instance whose channel is gone before its lock is ending: once it has, an
                // update's new version still comes first.
                if (esperar_liberacion(dir, ruta, std::min({fin, *fin_sin_conexion, QDeadlineTimer(1s)}))) {
                    tras_su_fin();
                }
                continue;
        }
    }
}

}  // namespace quendra
