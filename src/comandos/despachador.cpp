#include "comandos/despachador.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "comandos/presupuesto_valores.h"
#include "comandos/respuesta_unica.h"
#include "comandos/tabla_comandos.h"
#include "util/ocupado.h"
#include "util/presupuesto_espera.h"

namespace quendra {

namespace despacho {

// Everything a call needs once it leaves the shell's hands. The call stays alive while a body that
// answers later holds its reply.
struct LlamadaEnCurso {
    LlamadaEnCurso(const Comando& c, LlamadaComando l)
        : comando(c),
          carga(std::move(l.carga)),
          ventana{std::move(l.ventana), std::move(l.origen)},
          respuesta(l.nombre, std::move(l.responder)) {}
    const Comando& comando;
    CargaComando carga;
    VentanaLlamada ventana;
    RespuestaUnica respuesta;
    CuentaCarga cuenta;  // a large payload's, counted ahead
    std::optional<ContextoLlamada> contexto;
    CuerpoPreparado cuerpo;  // set once decoded; empty again once run
    // The payload's charge to the bound on waiting calls while it waits to be decoded.
    std::optional<ReservaEspera> espera;
};

// A synchronous call waiting for its turn in its window.
struct Turno {
    std::shared_ptr<LlamadaEnCurso> llamada;
    bool listo = false;        // decoded (or given up), or to be decoded in its turn
    bool decodificar = false;  // a small payload, decoded in its turn on the main thread
    bool lanzado = false;      // a large payload: its decoding started (once it was first in line)
};

// One window's synchronous calls not yet run, in the order the window made them.
struct Cola {
    std::deque<std::shared_ptr<Turno>> turnos;
    bool corriendo = false;  // a body of this window is running
};

}  // namespace despacho

struct TurnosVentanas {
    std::mutex mutex;
    std::map<std::string, despacho::Cola> colas;  // by window label
};

namespace {

using despacho::LlamadaEnCurso;
using despacho::Turno;
using Llamada = std::shared_ptr<LlamadaEnCurso>;

// Payloads up to this many bytes (at most 32768 values) are parsed where the call runs, taking their
// values from the budget at once. Larger ones are counted first and wait for their share without a
// thread; a synchronous call's is then parsed on a task, never on the thread of the windows.
constexpr std::size_t kCargaEnSitio = 64 * 1024;

bool carga_grande(const LlamadaEnCurso& ll) {
    const auto* texto = std::get_if<std::string>(&ll.carga);
    return texto != nullptr && texto->size() > kCargaEnSitio && ll.comando.lee_carga();
}

// Decodes the arguments within `reserva`. The parsed payload and its text go before the body runs.
void decodificar(Aplicacion& app, const Llamada& ll, ReservaValores reserva) noexcept {
    const bool contada = reserva.activa();
    try {
        ll->contexto.emplace(app, ll->comando.nombre, ll->carga, ll->ventana);
        if (contada) ll->contexto->fijar_reserva(std::move(reserva), std::move(ll->cuenta));
        // The text goes as soon as its tree is built: a large one is not held beside the tree and the
        // arguments read out of it.
        ll->contexto->fijar_tras_analizar([&carga = ll->carga, &espera = ll->espera] {
            CargaComando().swap(carga);
            espera.reset();
        });
        std::weak_ptr<LlamadaEnCurso> debil = ll;
        ll->contexto->fijar_aplazar([debil]() -> ResolutorComando {
            auto viva = debil.lock();
            if (!viva) return {};
            return [viva](RespuestaComando r) { viva->respuesta.responder(std::move(r)); };
        });
        ll->cuerpo = ll->comando.preparar(*ll->contexto);
        ll->contexto->soltar_carga();
        // Swapped out, not assigned: an assigned empty text keeps the payload's buffer, and the
        // call lives on while its body waits for a turn.
        CargaComando().swap(ll->carga);
        ll->espera.reset();
    } catch (...) {
        ll->cuerpo = nullptr;
        ll->respuesta.responder(RespuestaError{texto_error_interno(ll->comando.nombre)});
    }
}

// A call whose payload waits to be parsed (a large one, from its delivery; any behind its window's
// earlier calls) holds its text meanwhile: it is charged to the process's bound on waiting calls
// first, once. False when there is no room (the call is then answered busy, not queued).
bool cargar_espera_carga(LlamadaEnCurso& ll) {
    if (ll.espera) return true;
    const std::size_t bytes = std::visit([](const auto& c) { return c.size(); }, ll.carga);
    ll.espera = presupuesto_espera().reservar(bytes + kCosteLlamadaEnEspera);
    return ll.espera.has_value();
}

void responder_ocupado(LlamadaEnCurso& ll) { ll.respuesta.responder(RespuestaError{std::string(kOcupadoEnEspera)}); }

// Runs the decoded body and sends its reply, unless the body took the reply to answer later.
void correr(const Llamada& ll) noexcept {
    CuerpoPreparado cuerpo = std::exchange(ll->cuerpo, nullptr);
    if (!cuerpo) return;
    try {
        auto respuesta = cuerpo();
        if (!ll->contexto->respuesta_tomada()) ll->respuesta.responder(std::move(respuesta));
    } catch (...) {
        ll->respuesta.responder(RespuestaError{texto_error_interno(ll->comando.nombre)});
    }
}

// Counts a large payload's values and goes on with `seguir` once the budget holds them: here, or on
// a task started by whoever gives the values back. Nothing waits on a thread meanwhile.
// A call that would wait with no room for its payload on the bound of waiting calls is answered
// busy instead, and `seguir` never runs.
void con_presupuesto(Aplicacion& app, const Llamada& ll, std::function<void(ReservaValores)> seguir) {
    ll->cuenta = contar_carga(std::get<std::string>(ll->carga), kLimitesCarga);
    const bool en_curso = presupuesto_carga().reservar(
        ll->cuenta.valores,
        [&app, seguir = std::move(seguir)](ReservaValores r, bool diferida) {
            if (!diferida) {
                seguir(std::move(r));
                return;
            }
            auto guardada = std::make_shared<ReservaValores>(std::move(r));
            app.lanzar_tarea([seguir, guardada] { seguir(std::move(*guardada)); });
        },
        [&ll] { return cargar_espera_carga(*ll); });
    if (!en_curso) responder_ocupado(*ll);
}

void lanzar_asincrona(Aplicacion& app, const Llamada& ll) {
    app.lanzar_tarea([&app, ll] {
        if (!carga_grande(*ll)) {
            decodificar(app, ll, {});
            correr(ll);
            return;
        }
        try {
            con_presupuesto(app, ll, [&app, ll](ReservaValores r) {
                decodificar(app, ll, std::move(r));
                correr(ll);
            });
        } catch (...) {
            ll->respuesta.responder(RespuestaError{texto_error_interno(ll->comando.nombre)});
        }
    });
}

std::shared_ptr<TurnosVentanas> turnos_de(Aplicacion& app) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto& turnos = app.turnos_ventanas();
    if (!turnos) turnos = std::make_shared<TurnosVentanas>();
    return turnos;
}

void lanzar_decodificacion(Aplicacion& app, const std::shared_ptr<TurnosVentanas>& turnos, const std::string& ventana,
                           const std::shared_ptr<Turno>& turno);

// On the main thread: runs the window's calls in their order, as far as they are ready. A large call
// is decoded only once it is first in line: its arguments (an "any" one is a tree as large as the
// parse's) are held uncharged from its decoding to its body, and would otherwise pile up behind a
// call before them.
void avanzar(Aplicacion& app, const std::shared_ptr<TurnosVentanas>& turnos, const std::string& ventana) {
    for (;;) {
        std::shared_ptr<Turno> turno;
        bool lanzar = false;
        {
            std::lock_guard lock(turnos->mutex);
            auto it = turnos->colas.find(ventana);
            if (it == turnos->colas.end() || it->second.corriendo) return;
            auto& cola = it->second;
            if (cola.turnos.empty()) {
                turnos->colas.erase(it);
                return;
            }
            turno = cola.turnos.front();
            if (!turno->listo) {
                if (turno->lanzado) return;
                turno->lanzado = true;
                lanzar = true;
            } else {
                cola.turnos.pop_front();
                cola.corriendo = true;
            }
        }
        if (lanzar) {
            lanzar_decodificacion(app, turnos, ventana, turno);
            return;
        }
        if (turno->decodificar) decodificar(app, turno->llamada, {});
        correr(turno->llamada);
        turno.reset();
        std::lock_guard lock(turnos->mutex);
        turnos->colas[ventana].corriendo = false;
    }
}

// The event loop is gone: nothing of the window runs any more. Its calls answer as they go.
void abandonar(TurnosVentanas& turnos, const std::string& ventana) {
    despacho::Cola cola;
    std::lock_guard lock(turnos.mutex);
    if (auto it = turnos.colas.find(ventana); it != turnos.colas.end()) {
        cola = std::move(it->second);
        turnos.colas.erase(it);
    }
}

// Held by the work that decodes a large synchronous call: once that work ends, decoded or dropped,
// the call's turn is ready and its window goes on, on the main thread.
struct AvisoListo {
    AvisoListo(Aplicacion& a, std::shared_ptr<TurnosVentanas> t, std::string v, std::shared_ptr<Turno> u)
        : app(a), turnos(std::move(t)), ventana(std::move(v)), turno(std::move(u)) {}
    Aplicacion& app;
    std::shared_ptr<TurnosVentanas> turnos;
    std::string ventana;
    std::shared_ptr<Turno> turno;

    AvisoListo(const AvisoListo&) = delete;
    AvisoListo& operator=(const AvisoListo&) = delete;
    ~AvisoListo() {
        try {
            auto seguir = [app = &app, turnos = turnos, ventana = ventana, turno = turno] {
                {
                    std::lock_guard lock(turnos->mutex);
                    turno->listo = true;
                }
                avanzar(*app, turnos, ventana);
            };
            if (app.en_hilo_principal(std::move(seguir))) return;
        } catch (...) {
        }
        abandonar(*turnos, ventana);
    }
};

void lanzar_decodificacion(Aplicacion& app, const std::shared_ptr<TurnosVentanas>& turnos, const std::string& ventana,
                           const std::shared_ptr<Turno>& turno) {
    const Llamada& ll = turno->llamada;
    auto aviso = std::make_shared<AvisoListo>(app, turnos, ventana, turno);
    try {
        app.lanzar_tarea([&app, ll, aviso] {
            try {
                con_presupuesto(app, ll, [ll, aviso](ReservaValores r) {
                    decodificar(aviso->app, ll, std::move(r));
                });
            } catch (...) {
                ll->respuesta.responder(RespuestaError{texto_error_interno(ll->comando.nombre)});
            }
        });
    } catch (...) {
        // No task ran it: the call is answered, and its turn passes once the notice goes.
        ll->respuesta.responder(RespuestaError{texto_error_interno(ll->comando.nombre)});
    }
}

void encolar_sincrona(Aplicacion& app, const Llamada& ll) {
    auto turnos = turnos_de(app);
    const std::string ventana = ll->ventana.etiqueta;
    const bool grande = carga_grande(*ll);
    auto turno = std::make_shared<Turno>(Turno{ll, !grande, !grande, false});
    bool sin_sitio = false;
    {
        std::lock_guard lock(turnos->mutex);
        auto& cola = turnos->colas[ventana];
        // Behind its window's earlier calls it waits, holding its payload: charged first.
        sin_sitio = (cola.corriendo || !cola.turnos.empty()) && !cargar_espera_carga(*ll);
        if (!sin_sitio) cola.turnos.push_back(turno);
    }
    if (sin_sitio) return responder_ocupado(*ll);
    // A call with nothing before it runs here and now; a large one first in line starts its decoding.
    avanzar(app, turnos, ventana);
}

}  // namespace

bool despachar_comando(Aplicacion& app, LlamadaComando llamada) {
    const Comando* comando = buscar_comando(llamada.nombre);
    if (comando == nullptr) {
        return false;
    }
    ejecutar_comando(app, *comando, std::move(llamada));
    return true;
}

void ejecutar_comando(Aplicacion& app, const Comando& comando, LlamadaComando llamada) {
    auto en_curso = std::make_shared<LlamadaEnCurso>(comando, std::move(llamada));
    try {
        // A payload is held until it is parsed: an asynchronous call's waits for a task to take it up
        // (behind any number of others while the tasks are busy), a large one perhaps for its values
        // or its window's turn too. Charged from here, or refused now without room.
        const bool espera = comando.modo == Modo::asincrono || carga_grande(*en_curso);
        if (espera && !cargar_espera_carga(*en_curso)) return responder_ocupado(*en_curso);
        if (comando.modo == Modo::sincrono) {
            encolar_sincrona(app, en_curso);
        } else {
            lanzar_asincrona(app, en_curso);
        }
    } catch (...) {
        en_curso->respuesta.responder(RespuestaError{texto_error_interno(comando.nombre)});
    }
}

}  // namespace quendra
