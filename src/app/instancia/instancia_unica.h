#pragma once
// One running instance per user. The first launch listens on a local socket in the user's private
// temporary base (mode 0700; the socket itself owner-only); a later launch connects, hands over its
// command line in one frame, waits for the receipt and ends with code 0. A socket left behind by an
// instance that died is found dead (nobody answers the connection) and replaced.

#include <QObject>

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

private:
    friend struct Reclamador;
    explicit InstanciaUnica(std::filesystem::path ruta);
    void conexion_nueva();

    std::filesystem::path ruta_;
    QLocalServer* servidor_ = nullptr;
    std::function<void(const PeticionSegunda&)> receptor_;
    std::vector<PeticionSegunda> pendientes_;
};

// This launch handed its arguments to the running instance: end with code 0.
struct Entregado {};

// The socket of this user's instance.
std::expected<std::filesystem::path, std::string> ruta_instancia();

// Needs the application object. Either this process becomes the instance, or it hands `peticion`
// over (Entregado), or an error says why neither could be done.
std::expected<std::variant<std::unique_ptr<InstanciaUnica>, Entregado>, std::string> reclamar_instancia(
    const std::filesystem::path& ruta, const PeticionSegunda& peticion);

}  // namespace quendra
