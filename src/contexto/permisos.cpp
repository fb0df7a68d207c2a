#include "contexto/permisos.h"

#include <algorithm>
#include <set>

#include "contexto/paginas.h"

namespace quendra {
namespace {

// A permission reference of a capability, resolved to its manifest.
struct Referencia {
    const Manifiesto* manifiesto = nullptr;
    std::string identificador;
};

std::expected<Referencia, std::string> buscar_referencia(std::string_view texto,
                                                         const std::vector<Manifiesto>& manifiestos) {
    std::string_view familia = kManifiestoAplicacion;
    std::string_view identificador = texto;
    if (auto dos = texto.find(':'); dos != std::string_view::npos) {
        familia = texto.substr(0, dos);
        identificador = texto.substr(dos + 1);
    }
    for (const auto& m : manifiestos) {
        if (m.nombre == familia) return Referencia{&m, std::string(identificador)};
    }
    return std::unexpected("permiso desconocido \"" + std::string(texto) + "\": no hay manifiesto \"" +
                           std::string(familia) + "\"");
}

// The key under which an operation of a manifest is admitted.
std::string clave_tabla(const Manifiesto& m, const std::string& nombre) {
    if (m.nombre == kManifiestoAplicacion) return nombre;
    return m.nombre + ":" + nombre;
}

// Adds to `permitidas` / `denegadas` the keys that one reference grants; a default set expands to its
// members.
std::expected<void, std::string> resolver(const Referencia& ref, std::set<std::string>& permitidas,
                                          std::set<std::string>& denegadas, int profundidad = 0) {
    const Manifiesto& m = *ref.manifiesto;
    if (ref.identificador == "default") {
        if (!m.predeterminado || profundidad > 0) {
            return std::unexpected("el manifiesto \"" + m.nombre + "\" no tiene conjunto predeterminado");
        }
        for (const auto& id : *m.predeterminado) {
            auto r = resolver(Referencia{&m, id}, permitidas, denegadas, profundidad + 1);
            if (!r) return r;
        }
        return {};
    }
    auto it = m.permisos.find(ref.identificador);
    if (it == m.permisos.end()) {
        return std::unexpected("permiso desconocido \"" + ref.identificador + "\" en el manifiesto \"" + m.nombre +
                               "\"");
    }
    for (const auto& n : it->second.permitidos) permitidas.insert(clave_tabla(m, n));
    for (const auto& n : it->second.denegados) denegadas.insert(clave_tabla(m, n));
    return {};
}

std::expected<std::vector<PatronVentana>, std::string> compilar_ventanas(const std::vector<std::string>& textos) {
    std::vector<PatronVentana> r;
    for (const auto& t : textos) {
        auto p = compilar_patron_ventana(t);
        if (!p) return std::unexpected(p.error());
        r.push_back(std::move(*p));
    }
    return r;
}

bool contexto_coincide(const ContextoEjecucion& c, const OrigenPagina& o) {
    if (c.local) return o.local;
    if (o.local || !o.direccion || !c.patron) return false;
    return coincide(*c.patron, *o.direccion);
}

bool algun_patron(const std::vector<PatronVentana>& patrones, std::string_view etiqueta) {
    return std::any_of(patrones.begin(), patrones.end(), [&](const auto& p) { return coincide(p, etiqueta); });
}

}  // namespace

std::string identificador_permiso(std::string_view prefijo, std::string_view nombre) {
    std::string r(prefijo);
    for (char c : nombre) r.push_back(c == '_' ? '-' : c);
    return r;
}

Manifiesto generar_manifiesto(std::string nombre, std::vector<std::string> nombres, bool con_predeterminado) {
    std::sort(nombres.begin(), nombres.end());
    nombres.erase(std::unique(nombres.begin(), nombres.end()), nombres.end());
    Manifiesto m;
    m.nombre = std::move(nombre);
    if (con_predeterminado) m.predeterminado.emplace();
    for (const auto& n : nombres) {
        Permiso p{identificador_permiso("allow-", n), {n}, {}};
        if (m.predeterminado) m.predeterminado->push_back(p.identificador);
        m.permisos.emplace(p.identificador, std::move(p));
    }
    for (const auto& n : nombres) {
        Permiso p{identificador_permiso("deny-", n), {}, {n}};
        m.permisos.emplace(p.identificador, std::move(p));
    }
    return m;
}

std::expected<TablaPermisos, std::string> construir_tabla(const std::vector<Capacidad>& capacidades,
                                                          const std::vector<Manifiesto>& manifiestos) {
    TablaPermisos tabla;
    for (const auto& cap : capacidades) {
        auto error = [&](const std::string& motivo) {
            return std::unexpected("capacidad \"" + cap.identificador + "\": " + motivo);
        };
        auto ventanas = compilar_ventanas(cap.ventanas);
        if (!ventanas) return error(ventanas.error());
        auto vistas = compilar_ventanas(cap.vistas);
        if (!vistas) return error(vistas.error());

        // One entry per context, in the capability's order: local first, then each remote pattern.
        std::vector<std::shared_ptr<const EntradaAcceso>> entradas;
        auto entrada = [&](bool local, std::optional<PatronUrl> patron) {
            auto e = std::make_shared<EntradaAcceso>();
            e->contexto.local = local;
            e->contexto.patron = std::move(patron);
            e->ventanas = *ventanas;
            e->vistas = *vistas;
            entradas.push_back(std::move(e));
        };
        if (cap.local) entrada(true, std::nullopt);
        for (const auto& texto : cap.remotos) {
            auto patron = compilar_patron_url(texto);
            if (!patron) return error(patron.error());
            entrada(false, std::move(*patron));
        }

        std::set<std::string> permitidas, denegadas;
        for (const auto& texto : cap.permisos) {
            auto ref = buscar_referencia(texto, manifiestos);
            if (!ref) return error(ref.error());
            if (auto r = resolver(*ref, permitidas, denegadas); !r) return error(r.error());
        }
        for (const auto& clave : permitidas) {
            auto& lista = tabla.permitir[clave];
            lista.insert(lista.end(), entradas.begin(), entradas.end());
        }
        for (const auto& clave : denegadas) {
            auto& lista = tabla.denegar[clave];
            lista.insert(lista.end(), entradas.begin(), entradas.end());
        }
    }
    return tabla;
}

OrigenPagina origen_de_direccion(std::string_view texto) {
    OrigenPagina o;
    auto d = analizar_direccion(texto);
    if (!d) return o;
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
    if (auto d = tabla.denegar.find(nombre); d != tabla.denegar.end()) {
        for (const auto& e : d->second) {
            if (contexto_coincide(e->contexto, origen)) return std::unexpected(texto_no_permitido(nombre));
        }
    }
    if (auto p = tabla.permitir.find(nombre); p != tabla.permitir.end()) {
        for (const auto& e : p->second) {
            if (!contexto_coincide(e->contexto, origen)) continue;
            if (algun_patron(e->vistas, vista) || algun_patron(e->ventanas, ventana)) return {};
        }
    }
    return std::unexpected(texto_no_permitido(nombre));
}

}  // namespace quendra
