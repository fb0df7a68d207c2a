#pragma once
// The web-view shell: windows by unique label, the page bridge with admission of every call, events
// between the native side and the pages, the local pages' scheme, monitors, and posting work to the
// main thread (the one that owns every window).
//
// Everything here runs on the main thread except en_hilo_principal and emitir, which any thread may
// call.

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "comandos/llamada.h"
#include "contexto/contexto.h"
#include "shell/ventana.h"

class QWebEngineProfile;

namespace quendra::shell {

class ManejadorEsquemaFicheros;
class ManejadorEsquemaLocal;
class RegistroOperaciones;

struct OpcionesShell {
    const Contexto* contexto = nullptr;  // outlives the shell
    // The command dispatcher: answers false for a name it has no command for.
    std::function<bool(LlamadaComando)> despachar;
    // Where the web engine keeps its data (cookies, cache); empty: nothing is kept on disk.
    std::filesystem::path carpeta_motor_web;
    // Receives the pages' console messages (label, text); none by default.
    std::function<void(std::string_view, std::string_view)> consola;
    // Where the shell notes what it refused without an answer (a page's message dropped at the
    // bridge); the start-up log by default.
    std::function<void(std::string_view)> anotar;
    // Opens the files of the pages' file scope, which the local files' scheme serves (the caller owns
    // the descriptor); none: nothing is served.
    std::function<std::expected<int, std::error_code>(const std::filesystem::path&)> abrir_fichero;
};

// A monitor in physical pixels.
struct Monitor {
    std::string nombre;
    int x = 0;
    int y = 0;
    int ancho = 0;
    int alto = 0;
    double escala = 1.0;
    bool principal = false;
};

// An event a page sent, with who sent it as the shell knows it.
struct EventoPagina {
    std::string evento;
    std::string carga_json;
    std::string ventana;
    std::string origen;
};

// `creada` comes from crear_ventana once the window is known by its label and before it is first
// shown, so that a listener can place it unseen.
enum class TipoEventoVentana { creada, cierre_solicitado, destruida, movida, redimensionada, enfocada, desenfocada };

struct EventoVentana {
    std::string etiqueta;
    TipoEventoVentana tipo;
    bool impedir = false;  // a close-request listener sets it to keep the window
};

using IdOyente = std::uint64_t;

class Shell final : public QObject {
    Q_OBJECT
public:
    explicit Shell(OpcionesShell opciones, QObject* padre = nullptr);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const Contexto& contexto() const { return *opciones_.contexto; }
    // None once the pages have closed for the end (cerrar_paginas).
    QWebEngineProfile* perfil() const { return perfil_; }
    const ManejadorEsquemaLocal& esquema_local() const { return *esquema_; }
    const ManejadorEsquemaFicheros& esquema_ficheros() const { return *esquema_ficheros_; }
    // Replaces the file scope of the options (start-up builds the scope after the shell).
    void fijar_ambito_ficheros(std::function<std::expected<int, std::error_code>(const std::filesystem::path&)> abrir);
    // The shell's own operations pages call, by permission-table key; families register here.
    RegistroOperaciones& operaciones() const { return *operaciones_; }

    // --- windows -----------------------------------------------------------------------------------
    std::expected<void, std::string> crear_ventana(const OpcionesVentana& opciones);
    VentanaWeb* ventana(std::string_view etiqueta) const;
    std::vector<std::string> etiquetas() const;
    // Each answers false when no window has that label.
    bool mostrar(std::string_view etiqueta);
    bool ocultar(std::string_view etiqueta);
    bool enfocar(std::string_view etiqueta);
    bool maximizar(std::string_view etiqueta);
    bool mover(std::string_view etiqueta, int x_fisico, int y_fisico);
    bool redimensionar(std::string_view etiqueta, int ancho_logico, int alto_logico);
    bool navegar(std::string_view etiqueta, std::string_view url);
    bool cerrar(std::string_view etiqueta);    // asks; close-request listeners may keep it
    bool destruir(std::string_view etiqueta);  // closes without asking
    // Outer position and inner size in physical pixels.
    std::optional<std::pair<int, int>> posicion_exterior(std::string_view etiqueta) const;
    std::optional<std::pair<int, int>> tamano_interior(std::string_view etiqueta) const;
    std::optional<std::pair<int, int>> tamano_exterior(std::string_view etiqueta) const;

    // Window events of one label (or of every window, with an empty label).
    IdOyente escuchar_ventana(std::string etiqueta, std::function<void(EventoVentana&)> oyente);
    void dejar_de_escuchar_ventana(IdOyente id);

    // --- monitors ----------------------------------------------------------------------------------
    std::vector<Monitor> monitores() const;
    std::optional<Monitor> monitor_principal() const;

    // --- threads -----------------------------------------------------------------------------------
    // Runs `tarea` on the main thread, later. Any thread. False once the event loop is gone.
    bool en_hilo_principal(std::function<void()> tarea);
    // The same, as a handle that may outlive the shell (it then answers false).
    using Publicador = std::function<bool(std::function<void()>)>;
    Publicador publicador() const;

    // --- closing -----------------------------------------------------------------------------------
    // The application starts to close (any thread): from now on later launches are not handled but
    // told to wait for this process to end. Closing from the tray and every other exit are for
    // good; an update's install (`definitivo` false) closes for its new version, which later
    // launches then hand over to, or is taken back when that version fails to start
    // (retirar_cierre), leaving a closing for good as it was.
    void anunciar_cierre(bool definitivo = true);
    void retirar_cierre();
    // Whether the application is closing, and whether for an update (not taken back, not turned
    // into a closing for good); the answers may be asked after the shell is gone, on any thread.
    std::function<bool()> consulta_cierre() const;
    std::function<bool()> consulta_actualizacion() const;
    // Ends the event loop with `codigo`, having announced the closing first (one already announced
    // keeps its kind) and closed the pages (cerrar_paginas), both from the loop once the caller has
    // returned. Main thread.
    void salir(int codigo);
    // Every page closes and the web profile goes, while the event loop still runs: the engine then
    // writes the pages' cookies and storage, which a forced end later would lose. Open questions
    // are answered first (paginas_cerrandose), then every window goes; no window is created after.
    // Once; also when the loop ends some other way. Main thread. False while a dialog's own event
    // loop runs under this call (a page's alert, confirm or file chooser, a drag): the page that
    // opened it is inside that call and cannot go yet. The dialogs have then been answered, and a
    // later call, once their loops have returned, closes the pages.
    bool cerrar_paginas();

Q_SIGNALS:
    // The pages are about to close because the application ends (not because a person closed them).
    void paginas_cerrandose();

public:

    // --- events ------------------------------------------------------------------------------------
    // Sends an event (compact JSON payload) addressed to one window, or to every window. Any thread.
    // A page gets it when it listens to it and the permission table admits its window and origin for
    // listening. The pages' `listen` hears every window's events, whichever window they were addressed
    // to, and it is the only kind of listener pages have: so the address narrows nothing today.
    void emitir(std::string evento, std::string carga_json, std::optional<std::string> ventana);
    // Native listeners of the events pages send.
    IdOyente escuchar(std::string evento, std::function<void(const EventoPagina&)> oyente);
    void dejar_de_escuchar(IdOyente id);

    // --- used by the windows and the bridges -------------------------------------------------------
    QString script_puente() const { return script_puente_; }
    QString script_subtramas() const { return script_subtramas_; }
    bool despachar(LlamadaComando llamada);
    // An event a page sent (to one window or to all, which makes no difference to who hears it).
    void evento_de_pagina(const EventoPagina& evento);
    void entregar_a_paginas(const QString& evento, const QString& carga);
    void notificar_ventana(EventoVentana& evento);
    void ventana_destruida(const std::string& etiqueta);
    void mensaje_consola(std::string_view etiqueta, std::string_view texto);
    void anotar(std::string_view texto) const;

private:
    OpcionesShell opciones_;
    QWebEngineProfile* perfil_ = nullptr;
    bool paginas_cerradas_ = false;  // cerrar_paginas has begun
    // From salir: the pages close, then the loop ends; tried again while a dialog's loop unwinds.
    void terminar_bucle(int codigo, int intentos);
    ManejadorEsquemaLocal* esquema_ = nullptr;
    ManejadorEsquemaFicheros* esquema_ficheros_ = nullptr;
    RegistroOperaciones* operaciones_ = nullptr;  // outlives the windows (deleted as a child)
    QString script_puente_;
    QString script_subtramas_;
    std::map<std::string, QPointer<VentanaWeb>, std::less<>> ventanas_;
    IdOyente siguiente_oyente_ = 1;
    std::map<IdOyente, std::pair<std::string, std::function<void(const EventoPagina&)>>> oyentes_;
    std::map<IdOyente, std::pair<std::string, std::function<void(EventoVentana&)>>> oyentes_ventana_;
    struct Buzon;
    std::shared_ptr<Buzon> buzon_;
    // 0: running; 1: closing for an update; 2: closing for good.
    std::shared_ptr<std::atomic<int>> cierre_ = std::make_shared<std::atomic<int>>(0);
    std::vector<QPointer<VentanaWeb>> vivas_;  // every window not yet deleted, closed ones included
};

}  // namespace quendra::shell
