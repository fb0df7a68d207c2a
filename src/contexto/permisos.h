#pragma once
// Who may call what: the permission manifests (an "allow-" and a "deny-" identifier per command or
// shell operation), the capabilities that grant them to windows and page origins, and the permission
// table resolved from both once at start, which admits or refuses every call from a page.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contexto/direccion.h"
#include "contexto/patron_url.h"
#include "contexto/patron_ventana.h"

namespace quendra {

// The application's own manifest: its name sorts before every shell family's name.
inline constexpr std::string_view kManifiestoAplicacion = "__aplicacion__";

struct Permiso {
    std::string identificador;
    std::vector<std::string> permitidos;  // command (or operation) names, underscores kept
    std::vector<std::string> denegados;
};

struct Manifiesto {
    std::string nombre;
    std::optional<std::vector<std::string>> predeterminado;  // identifiers of the default set
    std::map<std::string, Permiso> permisos;                 // by identifier, in byte order
};

// "allow-" / "deny-" followed by the name with every "_" turned into "-".
std::string identificador_permiso(std::string_view prefijo, std::string_view nombre);

// A manifest with an allow and a deny permission for each name (and, when asked, a default set of
// all the allow ones). Repeated names count once.
Manifiesto generar_manifiesto(std::string nombre, std::vector<std::string> nombres, bool con_predeterminado);

// A grant as the build describes it: windows (glob patterns), page contexts and permission
// references ("allow-x" of the application's manifest, "<family>:allow-x" or "<family>:default" of
// a shell family's manifest).
struct Capacidad {
    std::string identificador;
    std::vector<std::string> ventanas;
    std::vector<std::string> vistas;
    bool local = false;
    std::vector<std::string> remotos;  // URL patterns
    std::vector<std::string> permisos;
};

struct ContextoEjecucion {
    bool local = true;
    std::optional<PatronUrl> patron;  // remote pages matching it (when not local)
};

struct EntradaAcceso {
    ContextoEjecucion contexto;
    std::vector<PatronVentana> ventanas;
    std::vector<PatronVentana> vistas;
};

struct TablaPermisos {
    // Keys: a command name as pages call it, or "<family>:<operation>" for the shell's own.
    std::map<std::string, std::vector<std::shared_ptr<const EntradaAcceso>>, std::less<>> permitir;
    std::map<std::string, std::vector<std::shared_ptr<const EntradaAcceso>>, std::less<>> denegar;
    bool permisos_propios = true;
};

// Resolves the capabilities' references against the manifests and compiles every pattern. Entries
// made from one capability are shared by all of its keys. Fails on an unknown reference or a pattern
// that does not compile.
std::expected<TablaPermisos, std::string> construir_tabla(const std::vector<Capacidad>& capacidades,
                                                          const std::vector<Manifiesto>& manifiestos);

// Where a calling page comes from, as the web engine reports its address.
struct OrigenPagina {
    bool local = false;
    std::optional<Direccion> direccion;  // for a remote page; none when the address does not parse
};

// Local: an address of the application's own pages (see paginas.h); any other address is remote.
OrigenPagina origen_de_direccion(std::string_view direccion);

std::string texto_no_permitido(std::string_view nombre);  // "Command <name> not allowed by ACL"
std::string texto_no_encontrado(std::string_view nombre);  // "Command <name> not found"

// Admission of one call: fails with the not-allowed text unless an allow entry accepts both the
// window (or web view) label and the page's origin, and no deny entry matches the origin.
std::expected<void, std::string> admitir(const TablaPermisos& tabla, std::string_view nombre,
                                         std::string_view ventana, std::string_view vista,
                                         const OrigenPagina& origen);

}  // namespace quendra
