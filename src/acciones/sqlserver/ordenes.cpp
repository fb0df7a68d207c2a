#include "acciones/sqlserver/ordenes.h"

#include <memory>
#include <utility>

#include "util/linea_turnos.h"
#include "util/ocupado.h"

namespace quendra::sqlserver {

namespace {

// Never destroyed: a lookup may end on a pool thread while the process exits.
LineaTurnos& linea() {
    static auto* l = new LineaTurnos(kConsultasALaVez, kConsultasEnEspera, kBytesConsultasEnEspera);
    return *l;
}

// The one answer a lookup owes. Its work is dropped unrun only by a stopping runtime, at closing:
// whatever did not answer by then answers as closing's, when it goes.
template <class R>
class RespuestaDebida {
public:
    explicit RespuestaDebida(AlResponder<R> f) : f_(std::move(f)) {}
    RespuestaDebida(const RespuestaDebida&) = delete;
    RespuestaDebida& operator=(const RespuestaDebida&) = delete;
    ~RespuestaDebida() { dar(std::unexpected(std::string(kConsultaCerrada))); }
    void dar(std::expected<R, std::string> r) {
        if (!f_) return;
        auto f = std::move(f_);
        f_ = nullptr;
        f(std::move(r));
    }

private:
    AlResponder<R> f_;
};

// Runs `ejecutar` (the prepared lookup, closing's stop) in its turn on the blocking pool.
template <class R, class Consulta, class Ejecutar>
void en_turno(Aplicacion& app, Consulta consulta, AlResponder<R> responder, const LimitesSql& limites,
              Ejecutar ejecutar) {
    const std::stop_token cierre = app.al_cerrar();
    if (cierre.stop_requested()) {
        responder(std::unexpected(std::string(kConsultaCerrada)));
        return;
    }
    const std::size_t bytes = consulta.bytes();
    // Shared, so that a lookup refused by the line still has its answer here to give.
    auto pendiente = std::make_shared<RespuestaDebida<R>>(std::move(responder));
    const bool admitida = linea().entrar(
        [&app](std::function<void()> t) { app.lanzar_bloqueante(std::move(t)); },
        [consulta = std::move(consulta), pendiente, limites, cierre, ejecutar] {
            try {
                pendiente->dar(ejecutar(consulta, limites, cierre));
            } catch (...) {
                // Not closing's: the lookup failed here (memory, threads). The runtime logs it.
                pendiente->dar(std::unexpected(std::string(kFalloConsulta) + "error interno"));
                throw;
            }
        },
        bytes);
    if (!admitida) pendiente->dar(std::unexpected(std::string(kOcupadoEnEspera)));
}

}  // namespace

void consultar_fila(Aplicacion& app, Conexion conexion, std::string clave_val, const std::vector<std::string>& cols,
                    AlResponder<MapaTextos> responder, const LimitesSql& limites) {
    auto consulta = preparar_fila(std::move(conexion), std::move(clave_val), cols);
    if (!consulta) return responder(std::unexpected(std::move(consulta.error())));
    // No column asked for: nothing to connect for.
    if (consulta->entradas.empty()) return responder(MapaTextos{});
    en_turno<MapaTextos>(app, std::move(*consulta), std::move(responder), limites,
                         [](const ConsultaFila& c, const LimitesSql& l, std::stop_token s) {
                             return ejecutar_fila(c, l, std::move(s));
                         });
}

void consultar_lista(Aplicacion& app, Conexion conexion, const std::string& col, AlResponder<JsonEscrito> responder,
                     const LimitesSql& limites) {
    auto consulta = preparar_lista(std::move(conexion), col);
    if (!consulta) return responder(std::unexpected(std::move(consulta.error())));
    en_turno<JsonEscrito>(app, std::move(*consulta), std::move(responder), limites,
                          [](const ConsultaLista& c, const LimitesSql& l, std::stop_token s) {
                              return ejecutar_lista(c, l, std::move(s));
                          });
}

std::size_t consultas_en_curso() { return linea().en_curso(); }
std::size_t consultas_en_espera() { return linea().en_espera(); }

}  // namespace quendra::sqlserver
