#pragma once
// The server configuration: "config.json" in the application folder, the server it names, saving
// it from the configuration window, the autostart switch, and when closing that window ends the
// application. Qt-free: the window steps are handed in by the window side (PasosVentanaConfiguracion).

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "acciones/aplicacion.h"
#include "contexto/direccion.h"

namespace quendra {

// The example address of the error text: the maker's own document service.
std::string direccion_ejemplo();

// Texts the configuration page shows when a save is refused.
std::string texto_url_no_valida();  // "Escribe una URL válida (ej. <ejemplo>)"
inline constexpr std::string_view kTextoEsquemaNoValido = "La URL debe empezar por http:// o https://";
inline constexpr std::string_view kTextoServidorLocal =
    "La URL no puede apuntar a localhost ni a 127.0.0.1: escribe el nombre del servidor (si está en este "
    "equipo, dale un nombre en el fichero hosts)";

// The loopback names that never count as a server of ours.
bool es_host_local(std::string_view host);

// The address as the URL Standard writes it back (lower-case scheme and host, no default port,
// "/" for an empty path of an http(s) address).
std::string serializar_direccion(const Direccion& d);

// The same, in the stricter form of RFC 3986 that the window layer demands: what the URL Standard
// leaves bare in the user, password, path, query or fragment although RFC 3986 does not allow it
// there ("|", "^", "{", "}", "`", "\", "[", "]", "#" in the fragment, a "%" that starts no escape) is
// percent-encoded. Reading it back with analizar_direccion gives the same text again.
std::string serializar_direccion_estricta(const Direccion& d);

// "config.json" in the application folder, creating the folder with its parents. The error says
// why the folder could not be had.
std::expected<std::filesystem::path, std::string> ruta_config(const Aplicacion& app);

// The configured server, exactly as stored; none when the file is missing, unreadable or not JSON,
// when "servidor" is missing, not a string or empty, when it is not an http(s) address with a host,
// or when that host is this machine's loopback name.
std::optional<std::string> leer_servidor(const Aplicacion& app);

// leer_servidor, less an address the main window cannot load as stored (a hand-written one, say):
// such a configuration counts as none when a window is chosen, so that the configuration window
// opens instead of a main window that cannot be made. Without a window side, leer_servidor.
std::optional<std::string> servidor_para_ventana(const Aplicacion& app);

// Body of the page command "leer_configuracion_cmd": the configured server, or null.
std::expected<std::optional<std::string>, std::string> leer_configuracion_cmd(Aplicacion& app);

// What the window side does for a save. Both are filled by the shell's window code.
struct PasosVentanaConfiguracion {
    // Sets the check mark of the tray's "autoinicio" item; empty when the tray has no such item.
    std::function<void(bool marcado)> marcar_autoinicio;
    // Runs on the main thread after a save with the saved address: points the window "main" at it
    // (or creates that window), then closes the window "configuracion". Its failures are its own.
    std::function<void(const std::string& url)> abrir_principal_tras_configurar;
    // Whether the main window can load `url` as it is: the window layer's own check, callable from
    // any thread. A save refuses what it refuses.
    std::function<bool(const std::string& url)> ventana_admite;
};

// Switches the autostart entry on or off (a failure is ignored) and then sets the tray's check mark
// to what the system really holds (to `activar` when that cannot be read).
void aplicar_autoinicio(bool activar, const std::function<void(bool)>& marcar_autoinicio);

// Body of the page command "guardar_configuracion_cmd" (runs on the task pool): checks the address
// (an address of this machine's loopback names is refused, since reading it back finds no server),
// replaces "config.json" with it in its strict form (serializar_direccion_estricta), applies
// `autoinicio` when given, deletes "origen.txt" and posts the window step to the main thread without
// waiting for it. The error is the text the page shows; an address the window refuses gets the text
// of an address that is not valid.
std::expected<void, std::string> guardar_configuracion(Aplicacion& app, const std::string& servidor,
                                                       std::optional<bool> autoinicio,
                                                       const PasosVentanaConfiguracion& pasos);

// Whether closing (destroying) the configuration window ends the application: only on a first start,
// when no main window exists and still no server is configured (servidor_para_ventana).
bool terminar_al_cerrar_configuracion(bool existe_principal, const std::optional<std::string>& servidor);
bool terminar_al_cerrar_configuracion(const Aplicacion& app, bool existe_principal);

}  // namespace quendra
