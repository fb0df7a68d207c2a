#pragma once
// Links of the application's own scheme ("quendra://abrir?...", "quendra://subir?..."): reading them,
// the deep-link event's payload, routing by host to the document operations, and registering the
// scheme for the user. Qt-free.
//
// Links carry the user's token: nothing here writes a link, its query or its values to any log.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "contexto/consulta.h"
#include "registros/lector.h"

namespace quendra {

inline constexpr std::string_view kEsquemaEnlaces = "quendra";
// The MIME type under which desktops look up the handler of the scheme.
inline constexpr std::string_view kTipoEsquemaEnlaces = "x-scheme-handler/quendra";
// The handler's desktop file, apart from any launcher the application may have.
inline constexpr std::string_view kFicheroEscritorioEnlaces = "com.quendra.desktop.enlaces.desktop";

// An absolute URL read as the link handler needs it. The host of a non-special scheme is opaque:
// its letter case is kept (so "Abrir" is not "abrir").
struct Enlace {
    std::string esquema;                // lower case
    std::optional<std::string> host;    // none for a link without authority ("quendra:abrir")
    std::optional<std::string> consulta;  // without "?"
    std::string serializado;            // the link as it is handed on
};

std::optional<Enlace> analizar_enlace(std::string_view texto);

// The operations a link leads to. Either may be empty: such a link is then dropped.
struct DestinosEnlace {
    std::function<void(const MapaTextos&)> abrir;
    std::function<void(const MapaTextos&)> subir;
};

// One link: "abrir" and "subir" (exact, case-sensitive host) go to their operation with the query's
// pairs; anything else, or an unreadable link, does nothing.
void procesar_enlace(const DestinosEnlace& destinos, std::string_view enlace);

// The deep-link event's payload: a JSON array of absolute URLs, nothing but white space after it.
// Any fault (not JSON, not an array, an element that is no string or no URL) refuses all of it.
std::optional<std::vector<std::string>> enlaces_de_carga(std::string_view carga_json);
void al_recibir_enlaces(const DestinosEnlace& destinos, std::string_view carga_json);

// What the deep-link facility emits for a launch's arguments: the JSON array of those that are
// links of our scheme (its name compared without letter case, as URLs do); none when there are none.
std::optional<std::string> carga_de_argumentos(const std::vector<std::string>& argumentos);

// Whether an argument begins with exactly "quendra://" (case-sensitive; shorter never matches).
bool empieza_por_enlace(std::string_view argumento);

// Registration for the user: the handler's desktop file in `carpeta_datos`/applications (with
// MimeType=x-scheme-handler/quendra and an Exec line that hands the link to `ejecutable`), then that
// file made the default handler (xdg-mime, or mimeapps.list in `carpeta_config` when xdg-mime is
// missing or fails). A stop request ends a running xdg-mime; mimeapps.list is then written directly.
struct RegistroEsquema {
    std::filesystem::path ejecutable;
    std::filesystem::path carpeta_datos;   // $XDG_DATA_HOME
    std::filesystem::path carpeta_config;  // $XDG_CONFIG_HOME
};
std::expected<void, std::string> registrar_esquema(const RegistroEsquema& registro, std::stop_token parada = {});
RegistroEsquema registro_esquema_usuario(std::filesystem::path ejecutable);

// The desktop file's text (its Exec line quoted as the desktop entry format asks).
std::string fichero_escritorio_enlaces(const std::filesystem::path& ejecutable);

// mimeapps.list with our default set in its [Default Applications] group, other lines kept.
std::string mimeapps_con_predeterminado(std::string_view actual);

}  // namespace quendra
