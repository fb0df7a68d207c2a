#pragma once
// The system's credential store: one secret text per pair of a service name and a user name (the
// Secret Service here, the Windows Credential Manager there, both through QtKeychain). Its
// operations are jobs that end later, and a locked store may first ask the user to unlock it, so
// each takes a continuation instead of blocking. Secrets are never kept anywhere else: without a
// store every operation fails (no fallback to plain files), and no secret is ever logged.
//
// Any thread may start an operation; the job runs on the main thread (the one running the Qt event
// loop) and the continuation is called there, exactly once. Without a running application object,
// or once its loop has ended, the continuation gets "almacen_no_disponible" at once, on the caller's
// thread.

#include <expected>
#include <functional>
#include <string>

namespace quendra {

enum class FalloCredencial {
    no_encontrada,          // nothing stored for this service and user
    almacen_no_disponible,  // no store to ask (no Secret Service on the session bus, say)
    denegada,               // the user or the store refused
    otro,
};

struct ErrorCredencial {
    FalloCredencial tipo = FalloCredencial::otro;
    std::string texto;  // the store's text; never holds the secret
};

using FinLecturaCredencial = std::function<void(std::expected<std::string, ErrorCredencial>)>;
using FinCambioCredencial = std::function<void(std::expected<void, ErrorCredencial>)>;

void leer_credencial_almacen(std::string servicio, std::string usuario, FinLecturaCredencial fin);
// Creates or replaces the secret.
void guardar_credencial_almacen(std::string servicio, std::string usuario, std::string secreto,
                                FinCambioCredencial fin);
// Some stores report success for deleting what is not there; read first to tell the cases apart.
void borrar_credencial_almacen(std::string servicio, std::string usuario, FinCambioCredencial fin);

}  // namespace quendra
