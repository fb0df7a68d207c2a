#pragma once
// Argument readers: one descriptor per argument of a command, read in the command's order from the
// call. JSON arguments are looked up by key in the payload and read by the typed readers of the
// records layer; injected ones (`app`, `ventana`, `estado`) come from the call and the handle.
//
// Refusals of JSON arguments: "invalid args `<key>` for command `<name>`: " + detail, the detail being
//   "command <name> expected a value for key <key> but the IPC call used a bytes payload",
//   "command <name> missing required key <key>", or the JSON reader's text ("invalid type: ...",
//   "invalid value: ...", "invalid length ...", record field errors).
// Injected arguments are refused without that prefix.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "acciones/aplicacion.h"
#include "comandos/llamada.h"
#include "comandos/presupuesto_valores.h"
#include "registros/json.h"
#include "registros/lector.h"

namespace quendra {

// The window whose page made the call: its label and the origin the engine reports for its page.
struct VentanaLlamada {
    std::string etiqueta;
    std::string origen;
};

// The bounds the dispatcher parses a payload within (see llamada.h).
inline constexpr LimitesCarga kLimitesCarga{kLimiteCargaComando, kLimiteValoresCarga};

// One call being decoded. The payload is parsed once, when the first JSON argument needs it, within
// `limites` (tests give smaller ones). The values its tree keeps are charged to the process's budget
// (presupuesto_carga) as the parse counts them: to the reservation the dispatcher set aside for them
// when it gave one, else taken at once. They go back when the tree is freed (soltar_carga, or with
// the call).
class ContextoLlamada {
public:
    ContextoLlamada(Aplicacion& app, std::string_view nombre, const CargaComando& carga, VentanaLlamada ventana,
                    LimitesCarga limites = kLimitesCarga)
        : app_(app), nombre_(nombre), carga_(carga), ventana_(std::move(ventana)), limites_(limites) {}

    Aplicacion& app() const { return app_; }
    std::string_view nombre() const { return nombre_; }
    const VentanaLlamada& ventana() const { return ventana_; }

    // The member under `clave`: nullptr when the payload has no such member (a payload that is not
    // an object has none). When the payload cannot be read at all, the refusal of the argument `clave`
    // ("invalid args ..."), except that a payload past its bounds names the argument that holds the
    // excess, whichever argument is read first. The value belongs to this call; an argument reader may
    // take its contents (each key is read once).
    std::expected<ValorJson*, std::string> miembro(std::string_view clave);

    // The values the parse will keep, counted and set aside ahead of it.
    void fijar_reserva(ReservaValores reserva, CuentaCarga cuenta) {
        reserva_ = std::move(reserva);
        cuenta_ = std::move(cuenta);
    }
    // Frees the parsed payload and gives its values back, once every argument has been read: no
    // member is found after this.
    void soltar_carga();

    // Called once the payload's text has been parsed (whatever the outcome): the text is not read
    // again, and whoever owns it may free it there.
    void fijar_tras_analizar(std::function<void()> tras_analizar) { tras_analizar_ = std::move(tras_analizar); }

    // A body that answers later (see Aplazada in comando.h) takes the call's reply here; the
    // dispatcher then leaves the reply to it. Empty when whoever runs the call cannot wait for a late
    // reply (the body then answers before it returns).
    void fijar_aplazar(std::function<ResolutorComando()> aplazar) { aplazar_ = std::move(aplazar); }
    ResolutorComando tomar_respuesta() {
        if (!aplazar_) return {};
        tomada_ = true;
        return aplazar_();
    }
    bool respuesta_tomada() const { return tomada_; }

private:
    Aplicacion& app_;
    std::string_view nombre_;
    const CargaComando& carga_;
    VentanaLlamada ventana_;
    LimitesCarga limites_;
    ReservaValores reserva_;  // before the tree: it goes back once the tree is gone
    std::optional<CuentaCarga> cuenta_;
    std::optional<std::expected<ValorJson, ErrorCarga>> objeto_;
    std::function<ResolutorComando()> aplazar_;
    std::function<void()> tras_analizar_;
    bool tomada_ = false;
};

// "invalid args `<clave>` for command `<nombre>`: <detalle>".
std::string texto_argumento_invalido(std::string_view nombre, std::string_view clave, std::string_view detalle);

// How the command table describes an argument (and how tests compare it with the expected table).
enum class ClaseArgumento : std::uint8_t { app, ventana, estado, json };
struct DescripcionArgumento {
    std::string_view clave;  // the key the page sends; "app", "ventana" or "estado" for injected ones
    std::string_view tipo;   // "string", "string?", "u32", "[FicheroBajada]", "any"...; the state's type
    ClaseArgumento clase = ClaseArgumento::json;
};

// --- Descriptors ---------------------------------------------------------------------------------
// Each has `Tipo` (what the body receives), `descripcion()` and
// `leer(ContextoLlamada&) -> std::expected<Guardado, std::string>` (Guardado holds the value until
// the body runs; entregar() hands it over as Tipo).

struct ArgApp {
    using Tipo = Aplicacion&;
    using Guardado = Aplicacion*;
    DescripcionArgumento descripcion() const { return {"app", "app", ClaseArgumento::app}; }
    std::expected<Guardado, std::string> leer(ContextoLlamada& c) const { return &c.app(); }
    static Tipo entregar(Guardado g) { return *g; }
};

struct ArgVentana {
    using Tipo = VentanaLlamada;
    using Guardado = VentanaLlamada;
    DescripcionArgumento descripcion() const { return {"ventana", "ventana", ClaseArgumento::ventana}; }
    // Every window of this application has exactly one view, so the calling window is always known.
    std::expected<Guardado, std::string> leer(ContextoLlamada& c) const { return c.ventana(); }
    static Tipo entregar(Guardado g) { return g; }
};

// A managed state, by its type: EstadoAbrir, EstadoSubir or EstadoVistaPrevia.
template <class E>
E* estado_gestionado(Aplicacion& app);
template <>
inline EstadoAbrir* estado_gestionado<EstadoAbrir>(Aplicacion& app) { return app.estado_abrir(); }
template <>
inline EstadoSubir* estado_gestionado<EstadoSubir>(Aplicacion& app) { return app.estado_subir(); }
template <>
inline EstadoVistaPrevia* estado_gestionado<EstadoVistaPrevia>(Aplicacion& app) {
    return app.estado_vista_previa();
}

// "state `<tipo>` not registered for key `estado` of command `<nombre>`".
std::string texto_estado_no_registrado(std::string_view tipo, std::string_view nombre);

template <class E>
struct ArgEstado {
    using Tipo = E&;
    using Guardado = E*;
    std::string_view tipo;
    DescripcionArgumento descripcion() const { return {"estado", tipo, ClaseArgumento::estado}; }
    std::expected<Guardado, std::string> leer(ContextoLlamada& c) const {
        if (E* e = estado_gestionado<E>(c.app())) return e;
        return std::unexpected(texto_estado_no_registrado(tipo, c.nombre()));
    }
    static Tipo entregar(Guardado g) { return *g; }
};

namespace detalle_argumentos {
template <class T>
inline constexpr bool es_opcional = false;
template <class T>
inline constexpr bool es_opcional<std::optional<T>> = true;
}  // namespace detalle_argumentos

// A JSON argument read as T. When T is a std::optional the argument is optional: a missing key or
// null gives none; anything else must be the inner type.
template <class T>
struct ArgJson {
    using Tipo = T;
    using Guardado = T;
    std::string_view clave;
    std::string_view tipo;
    DescripcionArgumento descripcion() const { return {clave, tipo, ClaseArgumento::json}; }
    std::expected<Guardado, std::string> leer(ContextoLlamada& c) const {
        auto m = c.miembro(clave);
        if (!m) return std::unexpected(std::move(m.error()));
        T valor{};
        if (*m == nullptr) {
            if constexpr (detalle_argumentos::es_opcional<T>) {
                return valor;
            } else {
                return std::unexpected(texto_argumento_invalido(
                    c.nombre(), clave,
                    "command " + std::string(c.nombre()) + " missing required key " + std::string(clave)));
            }
        }
        if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
            // A byte array is parsed compactly, straight into bytes: hand those over, not a copy.
            if ((*m)->tipo == TipoJson::lista && (*m)->es_octetos) return std::move((*m)->octetos);
        }
        if (auto ok = leer_json(**m, valor); !ok) {
            return std::unexpected(texto_argumento_invalido(c.nombre(), clave, texto_error_json(ok.error())));
        }
        return valor;
    }
    static Tipo entregar(Guardado g) { return g; }
};

// --- The argument kinds of the command table -----------------------------------------------------

namespace arg {
inline constexpr ArgApp app{};
inline constexpr ArgVentana ventana{};
template <class E>
constexpr ArgEstado<E> estado(std::string_view tipo) { return {tipo}; }

constexpr ArgJson<std::string> texto(std::string_view k) { return {k, "string"}; }
constexpr ArgJson<std::optional<std::string>> texto_opcional(std::string_view k) { return {k, "string?"}; }
constexpr ArgJson<bool> booleano(std::string_view k) { return {k, "boolean"}; }
constexpr ArgJson<std::optional<bool>> booleano_opcional(std::string_view k) { return {k, "boolean?"}; }
constexpr ArgJson<std::uint32_t> u32(std::string_view k) { return {k, "u32"}; }
constexpr ArgJson<std::uint64_t> u64(std::string_view k) { return {k, "u64"}; }
constexpr ArgJson<std::vector<std::string>> textos(std::string_view k) { return {k, "[string]"}; }
constexpr ArgJson<std::vector<std::uint8_t>> octetos(std::string_view k) { return {k, "bytes"}; }
constexpr ArgJson<MapaTextos> mapa(std::string_view k) { return {k, "map"}; }
constexpr ArgJson<ValorJson> cualquiera(std::string_view k) { return {k, "any"}; }
// Records: `tipo` is the record's name as the table writes it ("ParamsFirma", "ConfigOcr?",
// "[FicheroBajada]").
template <class R>
constexpr ArgJson<R> registro(std::string_view k, std::string_view tipo) { return {k, tipo}; }
template <class R>
constexpr ArgJson<std::optional<R>> registro_opcional(std::string_view k, std::string_view tipo) {
    return {k, tipo};
}
template <class R>
constexpr ArgJson<std::vector<R>> registros(std::string_view k, std::string_view tipo) { return {k, tipo}; }
}  // namespace arg

}  // namespace quendra
