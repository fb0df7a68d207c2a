#include "comandos/despachador.h"

#include <memory>
#include <utility>

#include "comandos/respuesta_unica.h"
#include "comandos/tabla_comandos.h"

namespace quendra {

namespace {

// Everything a call needs once it leaves the shell's hands.
struct LlamadaEnCurso {
    explicit LlamadaEnCurso(LlamadaComando l)
        : carga(std::move(l.carga)),
          ventana{std::move(l.ventana), std::move(l.origen)},
          respuesta(l.nombre, std::move(l.responder)) {}
    CargaComando carga;
    VentanaLlamada ventana;
    RespuestaUnica respuesta;
};

// The call stays alive while a body that answers later holds its reply.
void ejecutar(Aplicacion& app, const Comando& comando, const std::shared_ptr<LlamadaEnCurso>& llamada) noexcept {
    try {
        ContextoLlamada contexto(app, comando.nombre, llamada->carga, llamada->ventana);
        contexto.fijar_aplazar([llamada]() -> ResolutorComando {
            return [llamada](RespuestaComando r) { llamada->respuesta.responder(std::move(r)); };
        });
        auto respuesta = comando.ejecutar(contexto);
        if (!contexto.respuesta_tomada()) llamada->respuesta.responder(std::move(respuesta));
    } catch (...) {
        llamada->respuesta.responder(RespuestaError{texto_error_interno(comando.nombre)});
    }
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
    auto en_curso = std::make_shared<LlamadaEnCurso>(std::move(llamada));
    if (comando.modo == Modo::sincrono) {
        ejecutar(app, comando, en_curso);
        return;
    }
    try {
        app.lanzar_tarea([&app, &comando, en_curso] { ejecutar(app, comando, en_curso); });
    } catch (...) {
        en_curso->respuesta.responder(RespuestaError{texto_error_interno(comando.nombre)});
    }
}

}  // namespace quendra
