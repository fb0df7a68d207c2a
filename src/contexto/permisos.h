#pragma once
// Who may call what: the permission table, built once at start from the grants the build composed
// (composicion.h), which admits or refuses every call from a page.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contexto/composicion.h"
#include "contexto/direccion.h"
#include "contexto/patron_url.h"
#include "contexto/patron_ventana.h"

namespace quendra {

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

// The table of composed grants: compiles every pattern, one entry per page context of each grant,
// shared by all of its keys. Fails on a pattern that does not compile.
std::expected<TablaPermisos, std::string> construir_tabla(const std::vector<Concesion>& concesiones);
// The same, composing the capabilities first (componer_concesiones).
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
