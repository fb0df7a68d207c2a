#pragma once
// The update flow: the check against the configured server, the question in the update window, the
// download with its progress, the signature check, unpacking beside the running version, releasing
// the open documents, saving the windows' state, and the restart into the new version. Qt-free: the
// window steps and the application's own steps are handed in (EntornoActualizacion).
//
// Nobody waits for the user on a thread: the answer comes to a continuation, and the download then
// runs as a task of its own. Nothing is released before the package has been verified and
// unpacked, so a failure leaves the documents locked and the running version untouched.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/actualizar/manifiesto.h"
#include "acciones/actualizar/paquete.h"
#include "acciones/aplicacion.h"
#include "util/fase_unica.h"

namespace quendra {

// How one run's question ended. A window that could not be built (another run's is still open)
// counts as "no" for this run only: that window is not this run's to close.
enum class RespuestaActualizar { acepta, rechaza, sin_ventana };
struct FinPregunta {
    RespuestaActualizar respuesta = RespuestaActualizar::sin_ventana;
    // Closes the window this run's question built, only while it is still that window; none when
    // no window was built. Any thread.
    std::function<void()> cerrar{};
};

// Most bytes of an update package on the disk: several times any build of ours, so that a server
// sending without end cannot fill the temporary disk.
inline constexpr std::uint64_t kTopePaqueteActualizacion = std::uint64_t{1} << 30;

using ResultadoInstalacion = std::expected<void, std::string>;

// How a closing under way stopped an install.
inline constexpr std::string_view kCierreAntesDelCambio =
    "la aplicacion se esta cerrando: la actualizacion no se instala";
inline constexpr std::string_view kCierreTrasElCambio =
    "la aplicacion se esta cerrando: la version nueva arrancara la proxima vez";

// Installing an update is one phase of the application, named by the version it installs
// (aplicar_paquete). One that started the new version ends it for good, and so does one that
// closing stopped after switching "actual": no later request may hear that nothing was installed.
using FaseInstalacion = FaseCompartida<ResultadoInstalacion>;
inline std::shared_ptr<FaseInstalacion> nueva_fase_instalacion() {
    return std::make_shared<FaseInstalacion>(
        [](const ResultadoInstalacion& r) { return r.has_value() || r.error() == kCierreTrasElCambio; });
}

struct EntornoActualizacion {
    std::string version_actual;
    std::uint64_t tope_paquete = kTopePaqueteActualizacion;
    std::string clave_publica;            // base64 of the minisign public-key file
    std::filesystem::path autoridades{};  // CA bundle in place of the system's (tests)
    std::filesystem::path versiones = {};  // where versions are unpacked (carpeta_versiones)
    std::function<bool()> cancelada{};    // true once the application is closing
    // Runs a step that cannot be undone (switching "actual", starting the new version) unless
    // closing has been accepted, never while it is being accepted: false when it did not run. Empty:
    // the step runs unless `cancelada`.
    std::function<bool(const std::function<void()>&)> antes_del_cierre{};

    // Opens the update window on `nueva` and `actual` and gives `respuesta` how the question ended,
    // once: acepta only for "Actualizar ahora"; rechaza for "Más tarde", Escape or a closed window;
    // sin_ventana when the window could not be built. Returns at once.
    std::function<void(const std::string& nueva, const std::string& actual,
                       std::function<void(FinPregunta)> respuesta)>
        preguntar{};
    // "actualizar-progreso" to the update window (failures ignored).
    std::function<void(std::string carga_json)> progreso{};
    // Releases every open document; returns when done.
    std::function<void()> liberar_todos{};
    // The new version could not be started after the release: the open documents go on (their
    // locks given back, to be taken again as they are used).
    std::function<void()> reanudar_documentos{};
    // Saves the windows' state; returns when done, or once the application's event loop has ended.
    std::function<void()> guardar_estado{};
    // Asks the application to end with code 0 once the new version has been started; false when
    // the request cannot be delivered (the application is ending already). It never ends the
    // process itself: the application's orderly exit does.
    std::function<bool(int codigo)> salir{};
    // The application's install phase: copies of these steps share it.
    std::shared_ptr<FaseInstalacion> instalacion = nueva_fase_instalacion();
};

// What a test program may change of the update flow (the real program keeps every default).
struct AjustesActualizacion {
    std::optional<std::string> clave_publica{};  // in place of the build's key
    std::filesystem::path autoridades{};         // CA bundle in place of the system's
    std::chrono::steady_clock::duration espera_inicial = std::chrono::seconds(30);
    std::chrono::steady_clock::duration intervalo = std::chrono::hours(6);
};

using FinActualizacion = std::function<void(ResultadoInstalacion)>;

// The offered version last declined in a watcher's run (or whose window could not be built).
using VersionRechazada = std::shared_ptr<std::optional<std::string>>;

// One run, from a task: check, ask, download, verify, unpack, release, save, restart. `fin` gets
// its end once (success also when nothing was offered or the user declined). Without a configured
// server nothing is sent and nothing is shown.
void preguntar_actualizacion(Aplicacion& app, std::shared_ptr<const EntornoActualizacion> entorno,
                             VersionRechazada rechazada, FinActualizacion fin);

// The watcher: a first run after `inicial`, then a run `intervalo` after each run has ended, for the
// rest of the process. `despues_de` runs its function on the task pool after the wait. A failed run
// writes one line to standard error.
using DespuesDe = std::function<void(std::chrono::steady_clock::duration, std::function<void()>)>;
void vigilar_actualizaciones(Aplicacion& app, std::shared_ptr<const EntornoActualizacion> entorno,
                             DespuesDe despues_de, std::chrono::steady_clock::duration inicial = std::chrono::seconds(30),
                             std::chrono::steady_clock::duration intervalo = std::chrono::hours(6));

// Body of "buscar_actualizacion_cmd": "al_dia", or the offered version while a run of its own (which
// asks again even about a version the watcher's user declined) starts beside it.
std::expected<std::string, std::string> buscar_actualizacion_cmd(Aplicacion& app);

// The progress payloads of "actualizar-progreso".
std::string carga_progreso(std::uint64_t descargado, std::uint64_t total);
std::string carga_instalando();

// Limits of the package download: no cap on the whole (packages are large), but a server that stops
// sending ends it.
red::Limites limites_paquete();

// Downloads `url` (https only) into `destino`, calling `al_trozo` with the bytes received so far
// and the announced length (0 when none) after each piece, and `al_terminar` once the whole body
// has arrived. A status outside 2xx, a body past `tope_paquete` or not of its announced length is an
// error, and no file stays.
std::expected<void, std::string> bajar_paquete(const std::string& url, const std::filesystem::path& destino,
                                               const EntornoActualizacion& entorno,
                                               const std::function<void(std::uint64_t, std::uint64_t)>& al_trozo,
                                               const std::function<void()>& al_terminar);

// Fetches and reads the manifest at `direccion`; the offered package's address is rebuilt on that
// address's origin, so packages come only from where the manifest came from.
std::expected<std::optional<ActualizacionOfrecida>, std::string> comprobar_manifiesto(const std::string& direccion,
                                                                                    const EntornoActualizacion& e);

// The name of an update's download folder under the per-user temporary base: this prefix, then a
// stamp of the process (sello_nuevo).
inline constexpr std::string_view kPrefijoCarpetaDescarga = "quendra-actualizar-";

// At start-up, what a killed update left behind: the unpacking and switching leftovers in
// `versiones` (limpiar_restos_versiones) and the download folders in `base`, each only once the
// process that made it has ended.
void limpiar_restos_actualizacion(const std::filesystem::path& versiones,
                                  const std::optional<std::filesystem::path>& base);

// A folder of its own under the per-user temporary base for one download, gone with the value.
struct CarpetaDescarga {
    std::filesystem::path ruta;
    CarpetaDescarga() = default;
    CarpetaDescarga(const CarpetaDescarga&) = delete;
    CarpetaDescarga& operator=(const CarpetaDescarga&) = delete;
    ~CarpetaDescarga();
};
std::expected<void, std::string> crear_carpeta_descarga(CarpetaDescarga& carpeta);

// Downloads the offered package into `carpeta` and checks its signature against the build's key:
// the package's path, or why it is refused.
std::expected<std::filesystem::path, std::string> bajar_y_verificar(
    const EntornoActualizacion& entorno, const ActualizacionOfrecida& ofrecida, const std::filesystem::path& carpeta,
    const std::function<void(std::uint64_t, std::uint64_t)>& al_trozo, const std::function<void()>& al_terminar);

// The package's signature against the build's key, and the signed file's name against the offered
// package's name and version (comprobar_nombre_firmado).
std::expected<void, std::string> verificar_paquete(const std::filesystem::path& paquete,
                                                   const ActualizacionOfrecida& ofrecida, std::string_view clave);

// The package an install runs on.
struct PaqueteListo {
    std::filesystem::path ruta;
    // What must stay until the install has ended (the download's folder, a page updater's turn),
    // let go on the installing thread before anyone is told the outcome.
    std::shared_ptr<void> mientras{};
};
// Gets the package, called only by the request that runs the install (on its thread), or says why
// there is none.
using PrepararPaquete = std::function<std::expected<PaqueteListo, std::string>()>;

// The end of every update, whoever asked for it: the package (`preparar`: a download, or one made
// before), its signature once more, the package unpacked beside the running version, the open
// documents released, the windows' state saved, the new version started and the application asked
// to end. A failure before the release leaves everything as it was.
//
// One install at a time for the application (`entorno.instalacion`), run by the request that finds
// none: `preparar` and the steps run on the calling thread and `fin` gets the outcome before this
// returns. A request for the version being installed joins that install and returns at once; `fin`
// gets that install's outcome (success, or its error) when it ends, from the thread running it.
// Once an install has started the new version, a later request for it gets that success at once and
// nothing runs again (likewise kCierreTrasElCambio once closing stopped it after the switch). A request for another version meanwhile is not installed: `fin` gets
// kOtraInstalacion followed by the version being installed.
//
// Closing, once accepted, stops it before its next step that cannot be undone and the new version
// never starts: before the switch, what it unpacked goes; after it, it stops there (the next start
// runs the new version). Either ends with an error that says so, and the process is closing's to end.
void aplicar_paquete(const EntornoActualizacion& entorno, const ActualizacionOfrecida& ofrecida,
                     const PrepararPaquete& preparar, FinActualizacion fin);

// How a request for another version is answered while one is installed.
inline constexpr std::string_view kOtraInstalacion = "ya se esta instalando la version ";

// The argument with which a restarted version is told to wait for this process to end first.
inline constexpr std::string_view kArgumentoTrasActualizar = "--tras-actualizar=";

// The process id after kArgumentoTrasActualizar among the arguments, if any.
std::optional<long> proceso_a_esperar(const std::vector<std::string>& argumentos);

// Start-up of a restarted version: returns once process `pid` has ended, or after `limite`.
void esperar_fin_de_proceso(long pid, std::chrono::milliseconds limite = std::chrono::seconds(60));


// Runs one step that cannot be undone, or answers false without running it (EntornoActualizacion's
// antes_del_cierre). Empty: every step runs.
using PasoIrreversible = std::function<bool(const std::function<void()>&)>;

// Switches "actual" to the unpacked version and starts its program with kArgumentoTrasActualizar
// and this process's id; the link goes back to what it was when the program cannot be started.
// Once it has started, the folder of the same version it stands in for goes. Each of the two steps
// runs through `paso`: refused before the switch, nothing changes (kCierreAntesDelCambio); refused
// after it, "actual" stays switched and nothing starts (kCierreTrasElCambio).
std::expected<void, std::string> arrancar_version(const std::filesystem::path& versiones,
                                                  const VersionDesempaquetada& nueva, const GanchoDisco& gancho = {},
                                                  const PasoIrreversible& paso = {});

}  // namespace quendra
