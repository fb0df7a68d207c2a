#pragma once
// One command of the table: its name, mode, arguments, result kind and the function that decodes the
// arguments, runs the body and encodes the result.
//
// A command is declared once:
//
//     registrar("bajada_reanudar", Modo::sincrono, "null",
//               argumentos(arg::app, arg::texto("id"), arg::texto_opcional("token"),
//                          arg::texto_opcional("servidor")),
//               bajada_reanudar);
//
// The body receives the decoded arguments in the listed order (Aplicacion& for `app`, the state's
// reference for `estado`, VentanaLlamada for `ventana`, the value for JSON arguments) and answers
// std::expected<R, std::string>: R is written as the success body (void as null, ArchivoBytes as raw
// bytes, everything else through escribir_json), the error text as the failure, unchanged.
// A body that must wait (for a person in a program's window, say) answers Aplazada<R> instead: it
// starts its work and hands the one reply on, so no pool thread waits with it.
// A command whose body is not built yet is declared with `no_disponible` in place of the body: its
// arguments are still decoded and refused like any other's, then it answers texto_no_disponible.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "comandos/lectura_argumentos.h"
#include "comandos/llamada.h"
#include "registros/escritor.h"

namespace quendra {

enum class Modo : std::uint8_t {
    sincrono,   // runs on the thread that delivers the call (the main thread), in its window's order
    asincrono,  // runs as a task on the runtime's task pool
};

// What is left of a call once its arguments are decoded: the body run with them (its reply
// encoded), or the refusal of an argument. Runs once.
using CuerpoPreparado = std::function<RespuestaComando()>;

struct Comando {
    std::string_view nombre;
    Modo modo = Modo::sincrono;
    std::vector<DescripcionArgumento> argumentos;  // in decoding order
    std::string_view resultado;                    // "null", "string?", "[ResumenBajada]", "bytes"...
    bool disponible = false;                       // false while the body is not built
    // Decodes the arguments, so that the body may run later (on another thread). The context must
    // outlive what it answers, and so must the command. May throw only what the readers throw.
    std::function<CuerpoPreparado(ContextoLlamada&)> preparar;

    // Decodes, runs and encodes; the reply it answers is the call's one reply. May throw only what
    // the readers and the body throw.
    RespuestaComando ejecutar(ContextoLlamada& c) const { return preparar(c)(); }

    // Whether any argument is read from the page's payload.
    bool lee_carga() const;
};

// The answer of a command whose body belongs to work not built yet. One text for all of them.
std::string texto_no_disponible(std::string_view nombre);

// Marks a command declared without its body.
struct NoDisponible {};
inline constexpr NoDisponible no_disponible{};

// A file's bytes answered as the raw reply body instead of JSON.
struct ArchivoBytes {
    std::vector<std::uint8_t> bytes;
};

// The answer of a body that replies later. `iniciar` runs in the body's place and gets the reply,
// which it (or whatever it hands it to) calls once, from any thread; dropping it uncalled answers the
// call with texto_sin_respuesta.
template <class R>
using Responder = std::function<void(std::expected<R, std::string>)>;
template <class R>
struct Aplazada {
    std::function<void(Responder<R>)> iniciar;
};

namespace detalle_comando {
template <class T>
inline constexpr bool es_aplazada = false;
template <class R>
inline constexpr bool es_aplazada<Aplazada<R>> = true;
}  // namespace detalle_comando

template <class... A>
constexpr std::tuple<A...> argumentos(A... a) {
    return {a...};
}

// --- Result writing -----------------------------------------------------------------------------

template <class R>
RespuestaComando escribir_respuesta(std::expected<R, std::string>&& r) {
    if (!r) return RespuestaError{std::move(r.error())};
    if constexpr (std::is_void_v<R>) {
        return RespuestaExito{"null"};
    } else if constexpr (std::same_as<R, ArchivoBytes>) {
        return RespuestaBytes{std::move(r->bytes)};
    } else if constexpr (std::same_as<R, JsonEscrito>) {
        return RespuestaExito{std::move(r->texto)};
    } else {
        std::string s;
        escribir_json(s, *r);
        return RespuestaExito{std::move(s)};
    }
}

// --- Declaring a command --------------------------------------------------------------------------

namespace detalle_comando {

template <class R>
RespuestaComando responder_aplazada(Aplazada<R> aplazada, ContextoLlamada& c) {
    if (ResolutorComando resolutor = c.tomar_respuesta()) {
        aplazada.iniciar([resolutor = std::move(resolutor)](std::expected<R, std::string> r) {
            resolutor(escribir_respuesta(std::move(r)));
        });
        return RespuestaError{};  // not sent: the call's reply was taken
    }
    // Nobody to answer later: wait here for the reply.
    auto promesa = std::make_shared<std::promise<RespuestaComando>>();
    auto futuro = promesa->get_future();
    aplazada.iniciar([promesa, hecha = std::make_shared<std::atomic<bool>>(false)](std::expected<R, std::string> r) {
        if (!hecha->exchange(true)) promesa->set_value(escribir_respuesta(std::move(r)));
    });
    return futuro.get();
}

template <class Cuerpo, class Tupla, std::size_t... I>
CuerpoPreparado preparar(const Tupla& args, const Cuerpo& cuerpo, ContextoLlamada& c, std::index_sequence<I...>) {
    using Valores = std::tuple<std::optional<typename std::tuple_element_t<I, Tupla>::Guardado>...>;
    auto valores = std::make_shared<Valores>();
    std::string fallo;
    // Left to right; the first failure stops the reading (&& short-circuits), later ones are not read.
    const bool leidos = ([&] {
        auto v = std::get<I>(args).leer(c);
        if (!v) {
            fallo = std::move(v.error());
            return false;
        }
        std::get<I>(*valores).emplace(std::move(*v));
        return true;
    }() && ...);
    if (!leidos) return [fallo = std::move(fallo)] { return RespuestaComando{RespuestaError{fallo}}; };
    if constexpr (std::same_as<Cuerpo, NoDisponible>) {
        return [&c] { return RespuestaComando{RespuestaError{texto_no_disponible(c.nombre())}}; };
    } else {
        return [valores, &cuerpo, &c]() -> RespuestaComando {
            using A = std::tuple<std::tuple_element_t<I, Tupla>...>;
            auto r = std::invoke(cuerpo, std::tuple_element_t<I, A>::entregar(std::move(*std::get<I>(*valores)))...);
            if constexpr (es_aplazada<decltype(r)>) {
                return responder_aplazada(std::move(r), c);
            } else {
                return escribir_respuesta(std::move(r));
            }
        };
    }
}

}  // namespace detalle_comando

template <class... A, class Cuerpo>
Comando registrar(std::string_view nombre, Modo modo, std::string_view resultado, std::tuple<A...> args,
                  Cuerpo cuerpo) {
    Comando c;
    c.nombre = nombre;
    c.modo = modo;
    c.resultado = resultado;
    c.disponible = !std::same_as<Cuerpo, NoDisponible>;
    std::apply([&](const auto&... a) { (c.argumentos.push_back(a.descripcion()), ...); }, args);
    c.preparar = [args = std::move(args), cuerpo = std::move(cuerpo)](ContextoLlamada& llamada) {
        return detalle_comando::preparar(args, cuerpo, llamada, std::index_sequence_for<A...>{});
    };
    return c;
}

}  // namespace quendra
