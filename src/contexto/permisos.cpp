/*
 * Builds the permission table from the composed grants and decides each page call against it.
 * construir_tabla compiles every pattern once and files the same shared entries under each allowed
 * or denied key of a grant. origen_de_direccion classifies the calling page. admitir checks the
 * deny entries before the allow entries under the command's key.
 */
#include "contexto/permisos.h"

#include <algorithm>

#include "contexto/paginas.h"

namespace quendra {
namespace {

std::expected<std::vector<PatronVentana>, std::string> compilar_ventanas(const std::vector<std::string>& textos) {
    std::vector<PatronVentana> r;
    for (const auto& t : textos) {
        auto p = compilar_patron_ventana(t);
        if (!p) return std::unexpected(p.error());
        r.push_back(std::move(*p));
    }
    return r;
}

// A local context accepts only the application's own pages, and a remote context only remote pages
// with a parsed address. A page whose address did not parse therefore matches no context.
bool contexto_coincide(const ContextoEjecucion& c, const OrigenPagina& o) {
    if (c.local) return o.local;
    if (o.local || !o.direccion || !c.patron) return false;
    return coincide(*c.patron, *o.direccion);
}

bool algun_patron(const std::vector<PatronVentana>& patrones, std::string_view etiqueta) {
    return std::any_of(patrones.begin(), patrones.end(), [&](const auto& p) { return coincide(p, etiqueta); });
}

}  // namespace

std::expected<TablaPermisos, std::string> construir_tabla(const std::vector<Concesion>& concesiones) {
    TablaPermisos tabla;
    for (const auto& con : concesiones) {
        auto error = [&](const std::string& motivo) {
            return std::unexpected("capacidad \"" + con.identificador + "\": " + motivo);
        };
        // The first pattern that fails to compile aborts the whole table, and the message names
        // the grant's identifier.
        auto ventanas = compilar_ventanas(con.ventanas);
        if (!ventanas) return error(ventanas.error());
        auto vistas = compilar_ventanas(con.vistas);
        if (!vistas) return error(vistas.error());

        // One entry per context, in the grant's order: local first, then each remote pattern.
        std::vector<std::shared_ptr<const EntradaAcceso>> entradas;
        // Each entry copies the grant's compiled label patterns; the shared_ptr lets every key of
        // the grant hold the same entry.
        auto entrada = [&](bool local, std::optional<PatronUrl> patron) {
            auto e = std::make_shared<EntradaAcceso>();
            e->contexto.local = local;
            e->contexto.patron = std::move(patron);
            e->ventanas = *ventanas;
            e->vistas = *vistas;
            entradas.push_back(std::move(e));
        };
        if (con.local) entrada(true, std::nullopt);
        for (const auto& texto : con.remotos) {
            auto patron = compilar_patron_url(texto);
            if (!patron) return error(patron.error());
            entrada(false, std::move(*patron));
        }
        // A key named by several grants collects their entries in grant order.
        for (const auto& clave : con.permitidas) {
            auto& lista = tabla.permitir[clave];
            lista.insert(lista.end(), entradas.begin(), entradas.end());
        }
        for (const auto& clave : con.denegadas) {
            auto& lista = tabla.denegar[clave];
            lista.insert(lista.end(), entradas.begin(), entradas.end());
        }
    }
    return tabla;
}

std::expected<TablaPermisos, std::string> construir_tabla(const std::vector<Capacidad>& capacidades,
                                                          const std::vector<Manifiesto>& manifiestos) {
    auto concesiones = componer_concesiones(capacidades, manifiestos);
    if (!concesiones) return std::unexpected(concesiones.error());
    return construir_tabla(*concesiones);
}

OrigenPagina origen_de_direccion(std::string_view texto) {
    OrigenPagina o;
    auto d = analizar_direccion(texto);
    if (!d) return o;
    // Only the exact local scheme and host count as local; any other parsed address is remote.
    if (d->esquema == kEsquemaLocal && d->host == kHostLocal) {
        o.local = true;
        return o;
    }
    o.direccion = std::move(*d);
    return o;
}

std::string texto_no_permitido(std::string_view nombre) {
    return "Command " + std::string(nombre) + " not allowed by ACL";
}

std::string texto_no_encontrado(std::string_view nombre) { return "Command " + std::string(nombre) + " not found"; }

std::expected<void, std::string> admitir(const TablaPermisos& tabla, std::string_view nombre,
                                         std::string_view ventana, std::string_view vista,
                                         const OrigenPagina& origen) {
    // A deny entry whose context matches refuses the call whatever the window or view label,
    // before any allow entry is looked at.
    if (auto d = tabla.denegar.find(nombre); d != tabla.denegar.end()) {
        for (const auto& e : d->second) {
            if (contexto_coincide(e->contexto, origen)) return std::unexpected(texto_no_permitido(nombre));
        }
    }
    if (auto p = tabla.permitir.find(nombre); p != tabla.permitir.end()) {
        for (const auto& e : p->second) {
            if (!contexto_coincide(e->contexto, origen)) continue;
            // Either label is enough: a matching view label admits the call even when the window
            // label matches no pattern. A name with no allow entries, or none that match, gets the
            // same not-allowed text.
            if (algun_patron(e->vistas, vista) || algun_patron(e->ventanas, ventana)) return {};
        }
    }
    return std::unexpected(texto_no_permitido(nombre));
}

}  // namespace quendra
