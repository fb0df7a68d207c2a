#pragma once
// The running instance's end of the local socket, served on a thread of its own so that a later
// launch is answered whatever the main thread is busy with. Each connection carries one request:
// once it is read whole the launch is told "en-cola" and the request goes to the main thread, whose
// final answer ("recibido" once handled, "cerrando" when it will not be) comes back through the
// request's RespuestaPendiente. A request that asks to be confirmed is answered "listo" by the main
// thread instead, and goes to it again, to be handled, only once the launch's "confirmar" is read
// (a launch gone by then is never handled). Internal to the single instance.

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/instancia/tramas.h"

class QLocalServer;
class QLocalSocket;

namespace quendra {

class CanalInstancia;

// Reaches the channel from any thread while it serves, and nothing once it has ended.
class EnlaceCanal {
public:
    void fijar(CanalInstancia* canal);
    void responder(std::uint64_t id, std::string_view tipo);
    // Whether the application closes for an update (its new version is about to take the place);
    // asked from any thread, the shell's answer outliving the shell.
    void fijar_actualizando(std::function<bool()> actualizando);
    bool actualizando();

private:
    std::mutex mutex_;
    CanalInstancia* canal_ = nullptr;
    std::function<bool()> actualizando_;
};

// The one final answer a request is owed. Dropped unanswered (the application ending with the
// request still queued for its main thread) it says the instance is closing, so that the launch
// takes the instance's place instead of being lost.
class RespuestaPendiente {
public:
    RespuestaPendiente(std::shared_ptr<EnlaceCanal> enlace, std::uint64_t id) : enlace_(std::move(enlace)), id_(id) {}
    ~RespuestaPendiente() { dar(kTipoCerrando); }
    RespuestaPendiente(const RespuestaPendiente&) = delete;
    RespuestaPendiente& operator=(const RespuestaPendiente&) = delete;
    void dar(std::string_view tipo);
    // The request is ready to be handled and waits for the launch's word ("listo"); a later
    // delivery of it, once confirmed, carries the final answer.
    void pedir_confirmacion();

private:
    std::shared_ptr<EnlaceCanal> enlace_;
    std::uint64_t id_;
    bool dada_ = false;
};

// Lives on its own thread; every member but `cerrando` is used there only.
class CanalInstancia final : public QObject {
public:
    // Runs on the channel's thread for each request read whole; it only passes the request on.
    using Entregar = std::function<void(PeticionSegunda, std::shared_ptr<RespuestaPendiente>)>;
    CanalInstancia(std::shared_ptr<EnlaceCanal> enlace, Entregar entregar);

    bool escuchar(const QString& nombre, std::string& error);
    void responder(std::uint64_t id, std::string_view tipo);
    // Every request still owed an answer is told "cerrando"; then the socket and its file go.
    void terminar();

    // Once the application ends its event loop nothing reaches the main thread any more: a later
    // request is told at once that the instance is closing. Any thread.
    std::atomic<bool> cerrando{false};

private:
    struct Conexion {
        QLocalSocket* socket = nullptr;
        LectorTramas lector;
        bool pedida = false;
        bool respondida = false;
        // The request, while it waits for the launch's confirmation ("listo" sent).
        std::optional<PeticionSegunda> por_confirmar;
    };
    void leer_confirmacion(std::uint64_t id, Conexion& c);
    void conexion_nueva();
    void leer(std::uint64_t id);
    void quitar(std::uint64_t id);
    void escribir(Conexion& c, std::string_view tipo);
    // The frame of an answer; "cerrando" says whether the closing is an update's.
    std::string respuesta(std::string_view tipo);

    std::shared_ptr<EnlaceCanal> enlace_;
    Entregar entregar_;
    QLocalServer* servidor_ = nullptr;
    std::map<std::uint64_t, Conexion> conexiones_;
    std::uint64_t siguiente_ = 1;
};

}  // namespace quendra
