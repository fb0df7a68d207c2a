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

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace quendra::shell {

class Shell;

using ResultadoOperacion = std::expected<nlohmann::json, std::string>;
// Answers the call. Only the first answer counts; any thread.
using RespuestaOperacion = std::function<void(ResultadoOperacion)>;

// --- handles -----------------------------------------------------------------------------------------

using IdRecurso = std::uint32_t;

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
    bool liberar(const QObject* pagina, IdRecurso id);
    void liberar_pagina(const QObject* pagina);
    std::size_t cuantos(const QObject* pagina) const;

private:
    struct Recurso {
        std::type_index tipo;
        std::shared_ptr<void> objeto;
    };
    const Recurso* recurso(const QObject* pagina, IdRecurso id) const;

    IdRecurso siguiente_ = 1;
    std::map<const QObject*, std::map<IdRecurso, Recurso>> recursos_;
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

class RegistroOperaciones final : public QObject {
    Q_OBJECT
public:
    explicit RegistroOperaciones(QObject* padre = nullptr);
    ~RegistroOperaciones() override;

    void registrar(std::string clave, ManejadorOperacion manejador);
    void registrar_inmediata(std::string clave, ManejadorInmediato manejador);
    bool tiene(std::string_view clave) const;

    // Runs an admitted call. False (and `responder` untouched) when no handler has that key: the
    // bridge answers it with the not-found text. `argumentos_json` empty counts as "{}"; anything but
    // a JSON object is answered as an argument error. A handler that throws answers with its text.
    bool ejecutar(const ContextoOperacion& contexto, std::string_view clave, std::string_view argumentos_json,
                  RespuestaOperacion responder);

    // A wait for a person (an open dialog or menu): `terminar` closes it so that it answers its call.
    // The waiting handler ends it itself once answered. After terminar(), a new wait ends at once.
    IdEspera esperar(std::function<void()> terminar);
    void fin_espera(IdEspera id);
    // Ends every wait. The application calls it when it is about to close; the destructor too.
    void terminar();
    bool terminado() const { return terminado_; }

    TablaRecursos& recursos() { return recursos_; }
    // The page goes away or shows another document: its handles go (tray icons disappear, menus
    // close) and its handlers' per-page state with them.
    void pagina_terminada(const QObject* pagina);
    // Per-page cleanups that families register (menus remembered as a window's menu, say).
    void al_terminar_pagina(std::function<void(const QObject*)> limpieza);

    // Files the person chose for a page in its open and save dialogs: the only files the page may
    // then have read for it (as an image).
    void ruta_elegida(const QObject* pagina, std::string ruta);
    bool es_elegida(const QObject* pagina, const std::string& ruta) const;

private:
    std::map<std::string, ManejadorOperacion, std::less<>> manejadores_;
    std::map<IdEspera, std::function<void()>> esperas_;
    IdEspera siguiente_espera_ = 1;
    bool terminado_ = false;
    TablaRecursos recursos_;
    std::vector<std::function<void(const QObject*)>> limpiezas_;
    std::map<const QObject*, std::set<std::string>> elegidas_;
};

// Reading arguments: each answers the error text a page gets for a missing or mistyped member.
std::expected<std::string, std::string> arg_texto(const nlohmann::json& a, std::string_view nombre);
std::expected<double, std::string> arg_numero(const nlohmann::json& a, std::string_view nombre);
std::expected<bool, std::string> arg_bool(const nlohmann::json& a, std::string_view nombre);
std::expected<IdRecurso, std::string> arg_recurso(const nlohmann::json& a, std::string_view nombre);
// An array of byte values (0 to 255).
std::expected<std::vector<std::uint8_t>, std::string> arg_bytes(const nlohmann::json& a, std::string_view nombre);
std::string texto_recurso_desconocido(IdRecurso id);

// The answer made from a value read, or the reading's error.
template <class T, class F>
ResultadoOperacion con(const std::expected<T, std::string>& leido, F&& respuesta) {
    if (!leido) return std::unexpected(leido.error());
    return nlohmann::json(std::forward<F>(respuesta)(*leido));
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
