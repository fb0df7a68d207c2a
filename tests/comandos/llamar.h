#pragma once
// Calls a command as the shell would and waits for its one reply.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "comandos/despachador.h"

namespace quendra::pruebas {

// A reply in one line: "ok:<json>", "err:<text>" or "bytes:<n>".
inline std::string como_texto(const RespuestaComando& r) {
    if (const auto* e = std::get_if<RespuestaExito>(&r)) return "ok:" + e->json;
    if (const auto* e = std::get_if<RespuestaError>(&r)) return "err:" + e->texto;
    return "bytes:" + std::to_string(std::get<RespuestaBytes>(r).bytes.size());
}

struct Resultado {
    bool manejado = false;
    bool respondida_al_volver = false;  // the reply had arrived when the dispatcher returned
    std::optional<std::string> respuesta;
};

// With `atender`, the test plays the main thread while it waits: work a command sends there (window
// work that answers from there) runs, as the event loop would run it.
inline Resultado llamar(Aplicacion& app, std::string nombre, CargaComando carga,
                        const std::function<void()>& atender = {}) {
    auto promesa = std::make_shared<std::promise<std::string>>();
    auto futuro = promesa->get_future();
    LlamadaComando l{std::move(nombre), std::move(carga), "main", "quendra-app://localhost",
                     [promesa](RespuestaComando r) { promesa->set_value(como_texto(r)); }};
    Resultado res;
    res.manejado = despachar_comando(app, std::move(l));
    if (!res.manejado) return res;
    res.respondida_al_volver = futuro.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    while (atender && futuro.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) atender();
    res.respuesta = futuro.get();
    return res;
}

}  // namespace quendra::pruebas
