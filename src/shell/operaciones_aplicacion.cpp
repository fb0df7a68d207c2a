/*
 * Registers two families of immediate operations: application facts, read from the shell's context
 * or captured at registration, with a per-page list of event listeners; and path helpers that work
 * on text alone. The combining path operations end in normalizar_ruta, so their results share one
 * form: "/" separators, no "." or empty parts, and "." for an empty relative result. The listener
 * operations and the page-ending callback share one OyentesAplicacion through a shared_ptr, so a
 * listener goes only when its own page removes it or when that page ends.
 */
#include "shell/operaciones_aplicacion.h"

#include <QDir>
#include <QtGlobal>

#include <memory>
#include <span>
#include <vector>

#include "shell/puente.h"
#include "shell/recursos_pagina.h"
#include "shell/shell.h"

namespace quendra::shell {
namespace {

using nlohmann::json;

// A missing key, a non-array or any non-text element fails the whole read; an empty array gives an
// empty list.
std::expected<std::vector<std::string>, std::string> arg_textos(const json& a, std::string_view nombre) {
    auto it = a.find(nombre);
    if (it == a.end() || !it->is_array()) {
        return std::unexpected("argumento " + std::string(nombre) + " ausente o no valido: se espera una lista de textos");
    }
    std::vector<std::string> r;
    for (const auto& e : *it) {
        if (!e.is_string()) {
            return std::unexpected("argumento " + std::string(nombre) + " no valido: se espera una lista de textos");
        }
        r.push_back(e.get<std::string>());
    }
    return r;
}

// Trims trailing slashes but keeps one character, so the root survives: "a//" gives "a", while
// "//" and "/" give "/".
std::string_view sin_barras_finales(std::string_view r) {
    while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
    return r;
}

// A page's listeners of application-level events. This desktop raises none (a back button belongs
// to other platforms), so a listener only stays registered until the page removes it or goes. Each
// is charged to its page's budget while it is kept.
struct OyentesAplicacion {
    // One counter for every page, starting at 1, so an id names one listener across all pages.
    std::uint64_t siguiente = 1;
    // Keyed by page address, then by id to the event name and the Cargo holding its charge, so
    // erasing an entry drops its charge holder too.
    std::map<const QObject*, std::map<std::uint64_t, std::pair<std::string, Cargo>>> por_pagina;
};
// Per-listener cost, added to the text cost of the event name.
constexpr std::size_t kCosteOyente = 256;

}  // namespace

// Empty and "." parts vanish, and ".." drops the last kept part unless that part is itself "..":
// "/a/./b/../c/" gives "/a/c", "../a/../.." gives "../..", and "a/.." gives ".". Only the first
// character decides whether a path is absolute, so "//a" gives "/a".
std::string normalizar_ruta(std::string_view ruta) {
    if (ruta.empty()) return ".";
    const bool absoluta = ruta.front() == '/';
    std::vector<std::string_view> partes;
    std::size_t i = 0;
    // Running to i == size reads the part after the last slash, which is empty when the path ends
    // in one.
    while (i <= ruta.size()) {
        std::size_t fin = ruta.find('/', i);
        if (fin == std::string_view::npos) fin = ruta.size();
        std::string_view parte = ruta.substr(i, fin - i);
        i = fin + 1;
        if (parte.empty() || parte == ".") continue;
        if (parte == "..") {
            if (!partes.empty() && partes.back() != "..") {
                partes.pop_back();
            } else if (!absoluta) {
                partes.push_back(parte);  // above a relative start: kept; above the root: nothing
            }
            continue;
        }
        partes.push_back(parte);
    }
    std::string r = absoluta ? "/" : "";
    for (std::size_t k = 0; k < partes.size(); ++k) {
        if (k > 0) r += '/';
        r += partes[k];
    }
    return r.empty() ? "." : r;
}

namespace {

// The non-empty pieces joined by "/", appended one after another (never copied again per piece).
std::string juntar(std::string_view inicio, std::span<const std::string> piezas) {
    // A "/" goes before a piece only when something precedes it; an absolute piece in the middle
    // leaves a double slash that normalizar_ruta collapses.
    std::string r(inicio);
    for (const auto& p : piezas) {
        if (p.empty()) continue;
        if (!r.empty()) r += '/';
        r += p;
    }
    return r;
}

}  // namespace

// For {"a","/b","c"} the scan stops at desde 2, so "/b" and "c" give "/b/c" and the base is
// ignored. With base "/home/u" and {"x","../y"} the result is "/home/u/y", and an empty list gives
// the normalized base.
std::string resolver_rutas(const std::vector<std::string>& piezas, std::string_view base) {
    // From the last absolute piece on; from the base when there is none.
    std::size_t desde = piezas.size();
    while (desde > 0 && !piezas[desde - 1].starts_with('/')) --desde;
    if (desde > 0) return normalizar_ruta(juntar({}, std::span(piezas).subspan(desde - 1)));
    return normalizar_ruta(juntar(base, piezas));
}

// Absolute pieces do not restart the path: {"a","/b"} gives "a/b". Only a leading absolute piece
// makes the result absolute, and an empty list gives ".".
std::string unir_rutas(const std::vector<std::string>& piezas) { return normalizar_ruta(juntar({}, piezas)); }

// Trailing slashes are dropped first: "/a/b/" gives "/a", "a//b" gives "a", "/a" and "/" give "/",
// and "a" or "" give ".".
std::string carpeta_de_ruta(std::string_view ruta) {
    std::string_view r = sin_barras_finales(ruta);
    const std::size_t barra = r.rfind('/');
    if (barra == std::string_view::npos) return ".";
    if (barra == 0) return "/";
    return std::string(sin_barras_finales(r.substr(0, barra)));
}

// The root gives "". The suffix goes only when the name is longer than it: "/x/foto.png" with
// ".png" gives "foto", while a bare ".png" stays.
std::string nombre_de_ruta(std::string_view ruta, std::string_view quitar_final) {
    std::string_view r = sin_barras_finales(ruta);
    if (r == "/") return "";
    if (const std::size_t barra = r.rfind('/'); barra != std::string_view::npos) r = r.substr(barra + 1);
    if (!quitar_final.empty() && r.size() > quitar_final.size() && r.ends_with(quitar_final)) {
        r.remove_suffix(quitar_final.size());
    }
    return std::string(r);
}

// "a.tar.gz" gives "gz"; "a." and names without a dot give "".
std::string extension_de_ruta(std::string_view ruta) {
    const std::string nombre = nombre_de_ruta(ruta);
    const std::size_t punto = nombre.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (punto == std::string::npos || punto == 0) return "";
    return nombre.substr(punto + 1);
}

void registrar_aplicacion(RegistroOperaciones& registro, std::optional<std::string> tipo_paquete) {
    registro.registrar_inmediata("aplicacion:version", [](const ContextoOperacion& c, const json&) -> ResultadoOperacion {
        return json(c.shell->contexto().identidad.version);
    });
    registro.registrar_inmediata("aplicacion:nombre", [](const ContextoOperacion& c, const json&) -> ResultadoOperacion {
        return json(c.shell->contexto().paquete.nombre);
    });
    registro.registrar_inmediata("aplicacion:identificador",
                                 [](const ContextoOperacion& c, const json&) -> ResultadoOperacion {
                                     return json(c.shell->contexto().identidad.identificador);
                                 });
    // The shell is this application's own, on Qt: its version is the Qt it runs on.
    registro.registrar_inmediata("aplicacion:version_shell", [](const ContextoOperacion&, const json&) -> ResultadoOperacion {
        return json(std::string(qVersion()));
    });
    registro.registrar_inmediata("aplicacion:tipo_paquete",
                                 [tipo = std::move(tipo_paquete)](const ContextoOperacion&, const json&) -> ResultadoOperacion {
                                     // Moved into the lambda at registration; answered as null
                                     // when absent.
                                     return tipo ? json(*tipo) : json(nullptr);
                                 });
    registro.registrar_inmediata("aplicacion:varias_ventanas",
                                 [](const ContextoOperacion&, const json&) -> ResultadoOperacion { return json(true); });

    // Shared by both listener operations and the page-ending callback, so all three see one set of
    // ids and entries.
    auto oyentes = std::make_shared<OyentesAplicacion>();
    registro.registrar_inmediata("aplicacion:escuchar", [oyentes](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        auto evento = arg_texto(a, "evento");
        if (!evento) return std::unexpected(evento.error());
        if (evento->size() > static_cast<std::size_t>(kMaxNombreEvento)) {
            return std::unexpected("nombre de evento demasiado largo: como mucho " + std::to_string(kMaxNombreEvento));
        }
        auto& de_la_pagina = oyentes->por_pagina[c.pagina.data()];
        // The cap is checked before charging, so a full page is refused without touching its
        // budget.
        if (de_la_pagina.size() >= kMaxOyentesPagina) return std::unexpected(texto_demasiados_oyentes());
        auto cargo = c.recursos().cargar(c.pagina.data(), kCosteOyente + coste_texto(evento->size()));
        if (!cargo) return std::unexpected(cargo.error());
        // Taken only after the charge succeeds, so refused calls consume no id.
        const std::uint64_t id = oyentes->siguiente++;
        de_la_pagina.emplace(id, std::pair{std::move(*evento), std::move(*cargo)});
        return json(id);
    });
    registro.registrar_inmediata("aplicacion:dejar_de_escuchar",
                                 [oyentes](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
                                     auto id = arg_recurso(a, "id");
                                     if (!id) return std::unexpected(id.error());
                                     // Lookup is by the caller's page, so another page's id
                                     // reports as absent, like an unknown one.
                                     auto p = oyentes->por_pagina.find(c.pagina.data());
                                     if (p == oyentes->por_pagina.end() || p->second.erase(*id) == 0) {
                                         return std::unexpected("no hay oyente " + std::to_string(*id) +
                                                                " de esta pagina");
                                     }
                                     // Keeps por_pagina limited to pages that still hold
                                     // listeners.
                                     if (p->second.empty()) oyentes->por_pagina.erase(p);
                                     return json(nullptr);
                                 });
    // The page's whole map goes at once when the page ends, with its charge holders.
    registro.al_terminar_pagina([oyentes](const QObject* pagina) { oyentes->por_pagina.erase(pagina); });
}

void registrar_rutas(RegistroOperaciones& registro, std::map<std::string, std::filesystem::path, std::less<>> carpetas) {
    registro.registrar_inmediata("ruta:directorio",
                                 [carpetas = std::move(carpetas)](const ContextoOperacion&, const json& a) -> ResultadoOperacion {
                                     auto nombre = arg_texto(a, "nombre");
                                     if (!nombre) return std::unexpected(nombre.error());
                                     auto it = carpetas.find(*nombre);
                                     // A name mapped to an empty path counts as unknown. The error
                                     // lists the non-empty names in sorted order: with {"cache":
                                     // "", "datos": "/d"}, asking for "x" reports "(hay: datos)".
                                     if (it == carpetas.end() || it->second.empty()) {
                                         std::string conocidas;
                                         for (const auto& [n, ruta] : carpetas) {
                                             if (!ruta.empty()) conocidas += (conocidas.empty() ? "" : ", ") + n;
                                         }
                                         return std::unexpected("carpeta desconocida: \"" + *nombre + "\" (hay: " +
                                                                conocidas + ")");
                                     }
                                     return json(it->second.string());
                                 });
    registro.registrar_inmediata("ruta:resolver", [](const ContextoOperacion&, const json& a) -> ResultadoOperacion {
        auto piezas = arg_textos(a, "rutas");
        if (!piezas) return std::unexpected(piezas.error());
        // The working folder is read at each call, so the base follows any change to it.
        return json(resolver_rutas(*piezas, QDir::currentPath().toStdString()));
    });
    registro.registrar_inmediata("ruta:unir", [](const ContextoOperacion&, const json& a) -> ResultadoOperacion {
        auto piezas = arg_textos(a, "rutas");
        if (!piezas) return std::unexpected(piezas.error());
        return json(unir_rutas(*piezas));
    });
    // The ones that take one path.
    const std::vector<std::pair<std::string, std::function<json(const std::string&, const json&)>>> de_una = {
        {"ruta:normalizar", [](const std::string& r, const json&) { return json(normalizar_ruta(r)); }},
        {"ruta:carpeta", [](const std::string& r, const json&) { return json(carpeta_de_ruta(r)); }},
        {"ruta:extension", [](const std::string& r, const json&) { return json(extension_de_ruta(r)); }},
        {"ruta:es_absoluta", [](const std::string& r, const json&) { return json(r.starts_with('/')); }},
        {"ruta:nombre",
         [](const std::string& r, const json& a) {
             // Optional: when it is missing or not a text, nothing is stripped and no error is
             // raised.
             auto quitar = a.find("quitar");
             return json(nombre_de_ruta(r, quitar != a.end() && quitar->is_string() ? quitar->get<std::string>()
                                                                                     : std::string()));
         }},
    };
    // Each entry becomes its own operation; cuerpo is copied because the table ends with this
    // function. "ruta" is read first, so a bad path fails before any body runs.
    for (const auto& [clave, cuerpo] : de_una) {
        registro.registrar_inmediata(clave, [cuerpo](const ContextoOperacion&, const json& a) -> ResultadoOperacion {
            auto ruta = arg_texto(a, "ruta");
            if (!ruta) return std::unexpected(ruta.error());
            return cuerpo(*ruta, a);
        });
    }
}

void registrar_operaciones_aplicacion(RegistroOperaciones& registro, EntornoOperacionesAplicacion entorno) {
    registrar_aplicacion(registro, std::move(entorno.tipo_paquete));
    registrar_rutas(registro, std::move(entorno.carpetas));
}

}  // namespace quendra::shell
