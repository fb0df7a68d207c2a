#pragma once
// The shell's own operations that pages call by key ("<family>:<operation>", the same text as the
// permission table's key), and the handles they give pages (images, menus, tray icons).
//
// The bridge admits a call first; only then does it hand it here. A handler runs on the main thread
// with the calling page's context and the JSON arguments, and answers once through `responder`:
// at once, or later (a dialog or a menu waits for the person without blocking anything). Every
// wait registers how it ends: when the application closes, terminar() ends them all, each answering
// its call, so closing never hangs on a page's dialog.
//
// Handles belong to the page that made them: another page cannot use or release them, and they go
// when their page goes (its window is destroyed or it loads another document).
//
// Whatever a page sends is bounded before it costs much: its arguments as they are parsed, the
// memory its handles hold (one budget per page), and how many dialogs and menus it has open at once.

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "util/json_escrito.h"

namespace quendra::shell {

class Shell;

using ValorOperacion = std::variant<nlohmann::json, JsonEscrito>;
using ResultadoOperacion = std::expected<ValorOperacion, std::string>;
// The answer's JSON text.
std::string texto_json(const ValorOperacion& valor);
// Answers the call. Only the first answer counts; any thread.
using RespuestaOperacion = std::function<void(ResultadoOperacion)>;

// --- handles -----------------------------------------------------------------------------------------

using IdRecurso = std::uint32_t;

// The memory one page's handles may hold between them (pixels of images and icons, menus and their
// texts, tray icons), and the most tray icons it may show.
inline constexpr std::size_t kPresupuestoPagina = std::size_t{256} << 20;
inline constexpr std::size_t kMaxBandejasPagina = 4;

struct CuentaPagina;

// Bytes a handle's object holds, charged to its page's budget while the charge lives. The object
// owns its charge, so the bytes come back when the object goes, however it goes.
class Cargo final {
public:
    Cargo() = default;
    Cargo(Cargo&& otro) noexcept;
    Cargo& operator=(Cargo&& otro) noexcept;
    Cargo(const Cargo&) = delete;
    Cargo& operator=(const Cargo&) = delete;
    ~Cargo();

    std::size_t bytes() const { return bytes_; }
    // Charges `bytes` instead; false, and nothing changes, when they do not fit.
    bool ajustar(std::size_t bytes);

private:
    friend class TablaRecursos;
    std::shared_ptr<CuentaPagina> cuenta_;
    std::size_t bytes_ = 0;
};

// Handles by page. An id is never given twice in a run, so a stale id finds nothing.
class TablaRecursos final {
public:
    template <class T>
    IdRecurso anadir(const QObject* pagina, std::shared_ptr<T> objeto) {
        const IdRecurso id = siguiente_++;
        recursos_[pagina].emplace(id, Recurso{std::type_index(typeid(T)), std::move(objeto)});
        return id;
    }
    // The page's handle of that kind, or null.
    template <class T>
    std::shared_ptr<T> buscar(const QObject* pagina, IdRecurso id) const {
        const Recurso* r = recurso(pagina, id);
        if (!r || r->tipo != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(r->objeto);
    }
    // How many handles of that kind the page holds.
    template <class T>
    std::size_t cuantos_de(const QObject* pagina) const {
        return cuantos_de(pagina, std::type_index(typeid(T)));
    }
    bool liberar(const QObject* pagina, IdRecurso id);
    void liberar_pagina(const QObject* pagina);
    std::size_t cuantos(const QObject* pagina) const;

    // Charges `bytes` to the page's budget, or answers why they do not fit. Only on the main thread;
    // a charge may end on any thread.
    std::expected<Cargo, std::string> cargar(const QObject* pagina, std::size_t bytes);
    // Bytes the page's objects hold now.
    std::size_t cargados(const QObject* pagina) const;
    // Whether `cargo` was charged to the budget of the document the page shows now (not of one it left).
    bool vigente(const QObject* pagina, const Cargo& cargo) const;

private:
    struct Recurso {
        std::type_index tipo;
        std::shared_ptr<void> objeto;
    };
    const Recurso* recurso(const QObject* pagina, IdRecurso id) const;
    std::size_t cuantos_de(const QObject* pagina, std::type_index tipo) const;

    IdRecurso siguiente_ = 1;
    std::map<const QObject*, std::map<IdRecurso, Recurso>> recursos_;
    std::map<const QObject*, std::shared_ptr<CuentaPagina>> cuentas_;
};

// --- calls -------------------------------------------------------------------------------------------

class RegistroOperaciones;

// Who calls, as the shell knows it.
struct ContextoOperacion {
    Shell* shell = nullptr;
    RegistroOperaciones* registro = nullptr;
    std::string ventana;       // label of the calling window
    std::string origen;        // origin of the calling page
    QPointer<QObject> pagina;  // the calling page's bridge; owns its handles
    // Sends a notice to this page only (a menu item was chosen, the tray icon was clicked): the
    // page interface hands it to the callback the page gave when it made the handle.
    std::function<void(std::string canal, nlohmann::json carga)> avisar;

    TablaRecursos& recursos() const;
};

// A handler. `argumentos` is a JSON object (empty when the page sent none).
using ManejadorOperacion =
    std::function<void(const ContextoOperacion&, const nlohmann::json& argumentos, RespuestaOperacion)>;
// One that always answers at once.
using ManejadorInmediato =
    std::function<ResultadoOperacion(const ContextoOperacion&, const nlohmann::json& argumentos)>;

using IdEspera = std::uint64_t;

// Dialogs and context menus one page may have open at once.
inline constexpr std::size_t kMaxEsperasPagina = 4;

// Bounds on a call's JSON arguments, checked as the text is parsed, before any handler sees it: the
// text's size, how deep arrays and objects nest, the size of one text and the memory the parsed
// value takes, as estimated while parsing (about 128 bytes a member, 48 a value, plus the texts).
// They are parsed on the main thread, as the channel decodes them there before: the text's bound
// keeps that within a fraction of a second (a 256 px icon's pixels still fit).
inline constexpr std::size_t kMaxTextoArgumentos = std::size_t{2} << 20;
inline constexpr int kMaxAnidamientoArgumentos = 256;
inline constexpr std::size_t kMaxTextoArgumento = std::size_t{64} << 10;
inline constexpr std::size_t kMaxMemoriaArgumentos = std::size_t{32} << 20;

// Listeners one page may have registered, of events and of application-level events each.
inline constexpr std::size_t kMaxOyentesPagina = 10000;
std::string texto_demasiados_oyentes();

// The arguments' text as a JSON object ("" and "null" count as "{}"), or why it is refused.
std::expected<nlohmann::json, std::string> leer_argumentos(std::string_view texto);
// Why a text past kMaxTextoArgumentos is refused.
std::string texto_argumentos_largos();
// Whether a text is JSON nested no deeper than kMaxAnidamientoArgumentos (an event's payload, which
// pages and the native side parse again): why not, when it is not.
std::expected<void, std::string> comprobar_json(std::string_view texto);

class RegistroOperaciones final : public QObject {
    Q_OBJECT
public:
    explicit RegistroOperaciones(QObject* padre = nullptr);
    ~RegistroOperaciones() override;

    void registrar(std::string clave, ManejadorOperacion manejador);
    void registrar_inmediata(std::string clave, ManejadorInmediato manejador);
    bool tiene(std::string_view clave) const;

    // Runs an admitted call. False (and `responder` untouched) when no handler has that key: the
    // bridge answers it with the not-found text. `argumentos_json` is read by leer_argumentos; what
    // it refuses is answered as an argument error. A handler that throws answers with its text.
    bool ejecutar(const ContextoOperacion& contexto, std::string_view clave, std::string_view argumentos_json,
                  RespuestaOperacion responder);

    // A wait for a person (an open dialog or menu) of `pagina`: `terminar` closes it so that it
    // answers its call. The waiting handler ends it itself once answered. After terminar(), a new
    // wait ends at once. Refused while the page has kMaxEsperasPagina open: check admite_espera()
    // before making what would wait.
    std::expected<void, std::string> admite_espera(const QObject* pagina) const;
    IdEspera esperar(const QObject* pagina, std::function<void()> terminar);
    void fin_espera(IdEspera id);
    // Ends every wait. The application calls it when it is about to close; the destructor too.
    void terminar();
    bool terminado() const { return terminado_; }

    TablaRecursos& recursos() { return recursos_; }
    // The page goes away or shows another document: its dialogs and menus close (their answers go
    // nowhere), its handles go (tray icons disappear) and its handlers' per-page state with them.
    void pagina_terminada(const QObject* pagina);
    // Per-page cleanups that families register (menus remembered as a window's menu, say).
    void al_terminar_pagina(std::function<void(const QObject*)> limpieza);

    // Threads for a page's slow work that answers later (decoding an image). Work that starts after
    // terminar() answers at once without doing it (`cerrado` is then true); work under way ends on
    // its own within seconds, and the registry waits for it.
    QThreadPool& hilos() { return hilos_; }
    std::shared_ptr<const std::atomic<bool>> cerrado() const { return cerrado_; }

    // Files the person chose for a page in its open and save dialogs: the only files the page may
    // then have read for it (as an image).
    void ruta_elegida(const QObject* pagina, std::string ruta);
    bool es_elegida(const QObject* pagina, const std::string& ruta) const;

private:
    std::map<std::string, ManejadorOperacion, std::less<>> manejadores_;
    std::map<IdEspera, std::pair<const QObject*, std::function<void()>>> esperas_;
    IdEspera siguiente_espera_ = 1;
    bool terminado_ = false;
    TablaRecursos recursos_;
    std::vector<std::function<void(const QObject*)>> limpiezas_;
    std::map<const QObject*, std::set<std::string>> elegidas_;
    std::shared_ptr<std::atomic<bool>> cerrado_ = std::make_shared<std::atomic<bool>>(false);
    QThreadPool hilos_;  // last: it waits for its running work before the rest goes
};

// Reading arguments: each answers the error text a page gets for a missing or mistyped member.
std::expected<std::string, std::string> arg_texto(const nlohmann::json& a, std::string_view nombre);
std::expected<double, std::string> arg_numero(const nlohmann::json& a, std::string_view nombre);
std::expected<bool, std::string> arg_bool(const nlohmann::json& a, std::string_view nombre);
std::expected<IdRecurso, std::string> arg_recurso(const nlohmann::json& a, std::string_view nombre);
// Optional ones: missing or null gives `defecto`; anything of another kind is refused.
std::expected<std::string, std::string> arg_texto_o(const nlohmann::json& a, std::string_view nombre,
                                                    std::string defecto);
std::expected<bool, std::string> arg_bool_o(const nlohmann::json& a, std::string_view nombre, bool defecto);
// The callback a page gave under `nombre` ({"canal": id}, as the page interface writes it), none
// when it gave none. Its id comes back with every notice, so it is as short as a call's.
std::expected<std::optional<std::string>, std::string> arg_canal(const nlohmann::json& a, std::string_view nombre);
// The window a call names under "etiqueta", or the calling page's own when it names none. A label
// longer than the bridge takes for a window (kMaxEtiquetaDestino) names none: it is refused, never
// echoed back.
std::expected<std::string, std::string> arg_etiqueta(const ContextoOperacion& c, const nlohmann::json& a);

// What the shell shows of a page's text in a menu, a title, a button or a tooltip: at most
// kMaxTextoMostrado characters, cut with an ellipsis. Laying out longer ones only costs the main
// thread time, and no person reads them there.
inline constexpr std::size_t kMaxTextoMostrado = 256;
std::string texto_mostrado(std::string_view texto, std::size_t maximo = kMaxTextoMostrado);
// A point's coordinate, in pixels: any number within kMaxCoordenada either way, rounded.
inline constexpr int kMaxCoordenada = 1 << 20;
std::expected<int, std::string> arg_coordenada(const nlohmann::json& a, std::string_view nombre);
// A whole number from `minimo` to `maximo` (both within 2^53 either way, where doubles are exact):
// anything else (a fraction, out of range) is refused before it is converted.
std::expected<std::int64_t, std::string> arg_entero(const nlohmann::json& a, std::string_view nombre,
                                                    std::int64_t minimo, std::int64_t maximo);
// An array of byte values (0 to 255).
std::expected<std::vector<std::uint8_t>, std::string> arg_bytes(const nlohmann::json& a, std::string_view nombre);
std::string texto_recurso_desconocido(IdRecurso id);

// The answer made from a value read, or the reading's error.
template <class T, class F>
ResultadoOperacion con(const std::expected<T, std::string>& leido, F&& respuesta) {
    if (!leido) return std::unexpected(leido.error());
    return ValorOperacion(nlohmann::json(std::forward<F>(respuesta)(*leido)));
}

// The families this side of the shell implements: windows, web views, images, menus, tray icons,
// resource handles and dialogs.
void registrar_ventanas(RegistroOperaciones& registro);
void registrar_vistas_web(RegistroOperaciones& registro);
void registrar_imagenes(RegistroOperaciones& registro);
void registrar_menus(RegistroOperaciones& registro);
void registrar_bandeja(RegistroOperaciones& registro);
void registrar_recursos(RegistroOperaciones& registro);
void registrar_dialogos(RegistroOperaciones& registro);
// All of the above.
void registrar_operaciones_shell(RegistroOperaciones& registro);

}  // namespace quendra::shell
