#pragma once
// A dispatcher double that records every call the shell hands over and answers a few names the way
// real commands do: inline JSON, bytes, a reply from another thread, an unknown name; and one name it
// is told to hold, until the test lets the reply go.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comandos/llamada.h"

namespace quendra::pruebas {

struct LlamadaRecibida {
    std::string nombre;
    CargaComando carga;
    std::string ventana;
    std::string origen;
};

class DespachadorDoble {
public:
    ~DespachadorDoble() {
        for (auto& h : hilos_) h.join();
    }

    bool despachar(LlamadaComando l) {
        {
            std::lock_guard b(mutex_);
            llamadas_.push_back({l.nombre, l.carga, l.ventana, l.origen});
        }
        {
            std::lock_guard b(mutex_);
            if (l.nombre == retenido_) {
                retenidas_.push_back(std::move(l.responder));
                return true;
            }
        }
        if (l.nombre == "listar_docs") {
            l.responder(RespuestaExito{R"([{"clave":"k1","nombre":"Informe.docx","ruta":"/tmp/k1","estado":"Abierto"}])"});
            return true;
        }
        if (l.nombre == "autofirma_leer") {
            l.responder(RespuestaBytes{{0, 1, 2, 255}});
            return true;
        }
        if (l.nombre == "guardar_y_mostrar") {
            const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&l.carga);
            l.responder(RespuestaExito{bytes ? std::to_string(bytes->size()) : std::string("null")});
            return true;
        }
        if (l.nombre == "sqlserver_fila") {
            // An asynchronous command: answers from another thread; a second answer must be dropped.
            hilos_.emplace_back([r = std::move(l.responder)] {
                r(RespuestaExito{R"({"desde":"otro hilo"})"});
                r(RespuestaError{"segunda respuesta"});
            });
            return true;
        }
        if (l.nombre == "abrir_url_cmd") return false;  // as for a name without a command
        l.responder(RespuestaError{"sin cuerpo en la prueba"});
        return true;
    }

    std::vector<LlamadaRecibida> llamadas() const {
        std::lock_guard b(mutex_);
        return llamadas_;
    }

    // Calls of `nombre` get no reply until soltar().
    void retener(std::string nombre) {
        std::lock_guard b(mutex_);
        retenido_ = std::move(nombre);
    }
    std::size_t retenidas() const {
        std::lock_guard b(mutex_);
        return retenidas_.size();
    }
    // Answers each held call once, from a thread of its own as an asynchronous command does, and
    // returns when it has; answers how many it answered.
    std::size_t soltar(const RespuestaComando& respuesta) {
        std::vector<ResolutorComando> a_responder;
        {
            std::lock_guard b(mutex_);
            a_responder.swap(retenidas_);
        }
        std::thread([&] {
            for (auto& r : a_responder) r(respuesta);
        }).join();
        return a_responder.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LlamadaRecibida> llamadas_;
    std::vector<std::thread> hilos_;
    std::string retenido_;
    std::vector<ResolutorComando> retenidas_;
};

}  // namespace quendra::pruebas
