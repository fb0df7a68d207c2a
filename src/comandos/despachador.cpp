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

void ejecutar(Aplicacion& app, const Comando& comando, LlamadaEnCurso& llamada) noexcept {
    try {
        ContextoLlamada contexto(app, comando.nombre, llamada.carga, llamada.ventana);
        llamada.respuesta.responder(comando.ejecutar(contexto));
    } catch (...) {
        llamada.respuesta.responder(RespuestaError{texto_error_interno(comando.nombre)});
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
    if (comando.modo == Modo::sincrono) {
        LlamadaEnCurso en_curso(std::move(llamada));
        ejecutar(app, comando, en_curso);
        return;
    }
    auto en_curso = std::make_shared<LlamadaEnCurso>(std::move(llamada));
    try {
        app.lanzar_tarea([&app, &comando, en_curso] { ejecutar(app, comando, *en_curso); });
    } catch (...) {
        en_curso->respuesta.responder(RespuestaError{texto_error_interno(comando.nombre)});
    }
}

}  // namespace quendra
