#pragma once
// One running instance per user. The running instance holds an exclusive lock on a liveness file
// for its whole life and listens on a local socket beside it, in the user's private instance folder
// (mode 0700; the socket itself owner-only). A later launch that finds the lock held knows an
// instance is alive: it only hands over its command line in one frame and waits for the receipt,
// never taking the instance's place. A launch that gets the lock is the instance: the kernel drops
// a dead instance's lock with its process, so the socket it left behind is removed and replaced.

#include <QObject>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/instancia/tramas.h"

class QLocalServer;
class QLocalSocket;

namespace quendra {

class InstanciaUnica final : public QObject {
    Q_OBJECT
public:
    ~InstanciaUnica() override;

    // Second launches that arrive before a receiver is set wait for it, in order.
    void al_recibir(std::function<void(const PeticionSegunda&)> receptor);
    const std::filesystem::path& ruta() const { return ruta_; }
    // Why later launches cannot reach this instance (its socket could not listen); empty when they
    // can. Such an instance still holds the lock: later launches end with a failure, never run beside it.
    const std::string& error_canal() const { return error_canal_; }

private:
    friend struct Reclamador;
    InstanciaUnica(std::filesystem::path ruta, int viva);
    void conexion_nueva();

    std::filesystem::path ruta_;
    int viva_ = -1;  // the liveness file, locked for the instance's life
    std::string error_canal_;
    QLocalServer* servidor_ = nullptr;
    std::function<void(const PeticionSegunda&)> receptor_;
    std::vector<PeticionSegunda> pendientes_;
};

// This launch handed its arguments to the running instance: end with code 0.
struct Entregado {};

// An instance is alive but did not confirm this launch's arguments (busy, or not listening): end
// with a failure, since running beside it would mean two trays and two sync loops.
struct NoEntregado {
    std::string motivo;
};

// How long a later launch waits for the running instance to take the connection and to confirm.
inline constexpr std::chrono::milliseconds kEsperaRecibo{10000};

// The socket of this user's instance.
std::expected<std::filesystem::path, std::string> ruta_instancia();

using Reclamo = std::variant<std::unique_ptr<InstanciaUnica>, Entregado, NoEntregado>;

// Needs the application object. This process becomes the instance, or hands `peticion` over
// (Entregado), or finds a live instance that did not take it (NoEntregado); an error says the
// instance files could not be used at all, so nothing is known of another instance.
std::expected<Reclamo, std::string> reclamar_instancia(const std::filesystem::path& ruta,
                                                       const PeticionSegunda& peticion,
                                                       std::chrono::milliseconds espera = kEsperaRecibo);

}  // namespace quendra
