#pragma once
// One running instance per person and configuration. The running instance holds an exclusive lock
// on a liveness file in the instance folder (under the application folder, whatever the launch's
// environment) for its whole life, and listens on a local socket beside it from a thread of its
// own. A later launch that finds the lock held hands its command line over in one frame and waits
// for the answer: "recibido" only once the instance has handled it, or "cerrando" when the instance
// is closing and will not; that launch then waits for the instance to end and claims its place,
// carrying its own command line. A launch that gets the lock is the instance: the kernel drops a
// dead instance's lock with its process, so the socket it left behind is removed and replaced.

#include <QObject>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/instancia/tramas.h"

class QThread;

namespace quendra {

class CanalInstancia;
class EnlaceCanal;
class RespuestaPendiente;

class InstanciaUnica final : public QObject {
    Q_OBJECT
public:
    // Later launches still owed an answer are told the instance is closing; then the socket goes,
    // and last the lock, so that one of them takes the place.
    ~InstanciaUnica() override;

    // Later launches are handled on the main thread from now on, those that came before first, in
    // order. While `cerrando` answers true (asked on the main thread) the application is closing:
    // a launch is then told so instead of being handled, and also whether `actualizando` (asked on
    // any thread, also once the application is gone) says the closing is an update's.
    void al_recibir(std::function<void(const PeticionSegunda&)> receptor, std::function<bool()> cerrando = {},
                    std::function<bool()> actualizando = {});
    const std::filesystem::path& ruta() const { return ruta_; }
    // Why later launches cannot reach this instance (its socket could not listen); empty when they
    // can. Such an instance still holds the lock: later launches end with a failure, never run beside it.
    const std::string& error_canal() const { return error_canal_; }

private:
    friend struct Reclamador;
    InstanciaUnica(std::filesystem::path ruta, int viva);
    void atender(PeticionSegunda peticion, std::shared_ptr<RespuestaPendiente> respuesta);

    std::filesystem::path ruta_;
    int viva_ = -1;     // the liveness file, locked for the instance's life
    int carpeta_ = -1;  // the instance folder, through which a long socket path is reached
    std::string error_canal_;
    std::shared_ptr<EnlaceCanal> enlace_;
    CanalInstancia* canal_ = nullptr;  // on hilo_
    QThread* hilo_ = nullptr;
    std::function<void(const PeticionSegunda&)> receptor_;
    std::function<bool()> cerrando_;
    std::vector<std::pair<PeticionSegunda, std::shared_ptr<RespuestaPendiente>>> pendientes_;
};

// This launch's arguments were handled by the running instance, or it has confirmed them and the
// instance handles them (what is not known yet is said in `nota`): end with code 0.
struct Entregado {
    std::string nota;
};

// An instance is alive but did not take this launch's arguments (it does not answer, does not
// listen, runs on another machine, or was still closing at the end of the wait): end with a
// failure, since running beside it would mean two trays and two sync loops.
struct NoEntregado {
    std::string motivo;
    bool se_cerraba = false;  // the instance was closing and had not ended at the end of the wait
};

struct EsperasInstancia {
    // For the running instance to take the connection and say it has the request.
    std::chrono::milliseconds recibo{10000};
    // For the request to be handled, or for a closing instance to end; far past closing's own
    // limits (the documents' last uploads and releases, the exit's wait).
    std::chrono::milliseconds cierre{120000};
    // Once an instance that closed for an update has ended, for its new version to take the place
    // (it waits for the old one to end, then starts); past it the launch takes the place itself.
    std::chrono::milliseconds reinicio{10000};
};

// The socket of this person's instance.
std::expected<std::filesystem::path, std::string> ruta_instancia();

using Reclamo = std::variant<std::unique_ptr<InstanciaUnica>, Entregado, NoEntregado>;

// Needs the application object. This process becomes the instance (maybe once a closing one has
// ended), or hands `peticion` over (Entregado), or finds a live instance that did not take it
// (NoEntregado); an error says the instance files could not be used at all, so nothing is known of
// another instance.
std::expected<Reclamo, std::string> reclamar_instancia(const std::filesystem::path& ruta,
                                                       const PeticionSegunda& peticion,
                                                       const EsperasInstancia& esperas = {});

}  // namespace quendra
