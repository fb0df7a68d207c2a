/*
 * Turns the build configuration's JSON into permission manifests, composes each capability's
 * references into sorted lists of permission-table keys, and writes and reads those lists as
 * concesiones.json. leer_manifiestos builds the application's manifest from the command list with
 * generar_manifiesto and adds each family file. componer_concesiones then resolves every reference
 * against that vector through Composicion, which expands default sets recursively into ordered
 * sets of allowed and denied keys. References hold pointers into the manifest vector, so the
 * vector must outlive the composition and stay unmodified during it. Parse and lookup failures
 * come back as error strings.
 */
#include "contexto/composicion.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

namespace quendra {
namespace {

using nlohmann::json;

// Deeper than any real nesting (the shell's set holds family sets, which hold permissions): past it,
// the sets name each other in a circle.
constexpr int kAnidamientoMaximo = 8;

std::vector<std::string> lista_textos(const json& j) {
    std::vector<std::string> r;
    for (const auto& e : j) r.push_back(e.get<std::string>());
    return r;
}

// Linear search by exact, case-sensitive name; null when no manifest has it.
const Manifiesto* buscar_manifiesto(std::string_view nombre, const std::vector<Manifiesto>& manifiestos) {
    for (const auto& m : manifiestos) {
        if (m.nombre == nombre) return &m;
    }
    return nullptr;
}

// A reference "<manifest>:<identifier>", or a bare identifier of `propio`.
struct Referencia {
    // Points into the manifest vector given to buscar_referencia, so it is valid only while that
    // vector stays unchanged.
    const Manifiesto* manifiesto = nullptr;
    std::string identificador;
};

std::expected<Referencia, std::string> buscar_referencia(std::string_view texto, std::string_view propio,
                                                         const std::vector<Manifiesto>& manifiestos) {
    std::string_view familia = propio;
    std::string_view identificador = texto;
    // Splits at the first ":" only. Without a colon the whole text is an identifier of propio: at
    // top level "allow-abrir" looks in the application's manifest, and inside a default set it
    // looks in the enclosing manifest.
    if (auto dos = texto.find(':'); dos != std::string_view::npos) {
        familia = texto.substr(0, dos);
        identificador = texto.substr(dos + 1);
    }
    const Manifiesto* m = buscar_manifiesto(familia, manifiestos);
    if (!m) {
        return std::unexpected("permiso desconocido \"" + std::string(texto) + "\": no hay manifiesto \"" +
                               std::string(familia) + "\"");
    }
    return Referencia{m, std::string(identificador)};
}

// The name under which an operation of a manifest is admitted.
std::string clave_tabla(const Manifiesto& m, const std::string& nombre) {
    // Example: operation "cerrar" of family "ventana" gives "ventana:cerrar", while command
    // "abrir" of the application's manifest stays "abrir".
    if (m.nombre == kManifiestoAplicacion) return nombre;
    return m.nombre + ":" + nombre;
}

struct Composicion {
    const std::vector<Manifiesto>& manifiestos;
    // std::set keeps each key once and in byte order, which is the order Concesion promises.
    std::set<std::string> permitidas;
    std::set<std::string> denegadas;

    // Adds what one reference grants; a default set expands to its members, which may be other
    // manifests' default sets.
    std::expected<void, std::string> resolver(const Referencia& ref, int profundidad = 0) {
        const Manifiesto& m = *ref.manifiesto;
        if (ref.identificador == "default") {
            if (!m.predeterminado) {
                return std::unexpected("el manifiesto \"" + m.nombre + "\" no tiene conjunto predeterminado");
            }
            // The top-level set is depth 0 and each nested default set adds one, so the ninth
            // level fails. A set that names itself, even as a bare "default" member, recurses
            // until it reaches this limit.
            if (profundidad >= kAnidamientoMaximo) {
                return std::unexpected("los conjuntos predeterminados se incluyen en circulo (\"" + m.nombre +
                                       ":default\")");
            }
            for (const auto& miembro : *m.predeterminado) {
                // Bare members resolve within this same manifest, because m.nombre is passed as
                // the owner.
                auto dentro = buscar_referencia(miembro, m.nombre, manifiestos);
                if (!dentro) return std::unexpected(dentro.error());
                if (auto r = resolver(*dentro, profundidad + 1); !r) return r;
            }
            return {};
        }
        auto it = m.permisos.find(ref.identificador);
        if (it == m.permisos.end()) {
            return std::unexpected("permiso desconocido \"" + ref.identificador + "\" en el manifiesto \"" +
                                   m.nombre + "\"");
        }
        // Allowed and denied names go to separate sets, so the same key can end up in both.
        for (const auto& n : it->second.permitidos) permitidas.insert(clave_tabla(m, n));
        for (const auto& n : it->second.denegados) denegadas.insert(clave_tabla(m, n));
        return {};
    }
};

template <class F>
auto leer_json(std::string_view texto, std::string_view que, F&& f) -> decltype(f(json())) {
    try {
        return f(json::parse(texto));
    } catch (const json::exception& e) {
        return std::unexpected(std::string(que) + " no valido: " + e.what());
    }
}

}  // namespace

std::string identificador_permiso(std::string_view prefijo, std::string_view nombre) {
    std::string r(prefijo);
    // Example: ("allow-", "abrir_ventana") gives "allow-abrir-ventana"; every other character is
    // copied as it is.
    for (char c : nombre) r.push_back(c == '_' ? '-' : c);
    return r;
}

Manifiesto generar_manifiesto(std::string nombre, std::vector<std::string> nombres, bool con_predeterminado) {
    // Sorting and removing adjacent repeats makes each name count once and puts the default set's
    // entries in byte order of the names.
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
    // Deny permissions are added in a second pass, so only allow identifiers enter the default
    // set.
    for (const auto& n : nombres) {
        Permiso p{identificador_permiso("deny-", n), {}, {n}};
        m.permisos.emplace(p.identificador, std::move(p));
    }
    return m;
}

std::expected<Manifiesto, std::string> leer_manifiesto_familia(std::string_view texto) {
    return leer_json(texto, "manifiesto", [](const json& j) -> std::expected<Manifiesto, std::string> {
        // Built without a default set. A "predeterminado" list in the file then becomes the set
        // exactly as written, and its entries stay unchecked until componer_concesiones resolves
        // them.
        Manifiesto m = generar_manifiesto(
            j.at("nombre").get<std::string>(),
            j.contains("operaciones") ? lista_textos(j.at("operaciones")) : std::vector<std::string>{}, false);
        if (j.contains("predeterminado")) m.predeterminado = lista_textos(j.at("predeterminado"));
        for (const auto& par : j.value("pares", json::array())) {
            const auto nombre = par.at("nombre").get<std::string>();
            const auto operacion = par.at("operacion").get<std::string>();
            // A pair's identifiers come from its own name but grant or deny the named operation:
            // {"nombre":"leer","operacion":"leer_todo"} gives "allow-leer" permitting "leer_todo".
            Permiso si{identificador_permiso("allow-", nombre), {operacion}, {}};
            Permiso no{identificador_permiso("deny-", nombre), {}, {operacion}};
            // A pair whose identifier is already taken, by an operation's generated permission or
            // by an earlier pair, fails instead of being dropped.
            if (!m.permisos.emplace(si.identificador, std::move(si)).second ||
                !m.permisos.emplace(no.identificador, std::move(no)).second) {
                return std::unexpected("manifiesto \"" + m.nombre + "\": el par \"" + nombre +
                                       "\" repite un identificador");
            }
        }
        return m;
    });
}

std::expected<std::vector<Manifiesto>, std::string> leer_manifiestos(std::string_view comandos_json,
                                                                    const std::vector<std::string_view>& familias) {
    std::vector<Manifiesto> r;
    auto comandos = leer_json(comandos_json, "comandos.json", [](const json& j) -> std::expected<std::vector<std::string>, std::string> {
        return lista_textos(j.at("comandos"));
    });
    if (!comandos) return std::unexpected(comandos.error());
    // The command list becomes the application's manifest with no default set, so a reference to
    // that manifest's default fails.
    r.push_back(generar_manifiesto(std::string(kManifiestoAplicacion), std::move(*comandos), false));
    for (auto texto : familias) {
        auto m = leer_manifiesto_familia(texto);
        if (!m) return std::unexpected(m.error());
        r.push_back(std::move(*m));
    }
    // In the byte order of their names; the application's name sorts first.
    std::sort(r.begin(), r.end(), [](const Manifiesto& a, const Manifiesto& b) { return a.nombre < b.nombre; });
    // After sorting, equal names sit next to each other, so one pass finds any repeat, including a
    // family file that uses the application's own name.
    for (std::size_t i = 1; i < r.size(); ++i) {
        if (r[i].nombre == r[i - 1].nombre) return std::unexpected("manifiesto repetido: \"" + r[i].nombre + "\"");
    }
    return r;
}

std::expected<Capacidad, std::string> leer_capacidad(std::string_view texto) {
    return leer_json(texto, "capacidad", [](const json& j) -> std::expected<Capacidad, std::string> {
        Capacidad c;
        c.identificador = j.at("identificador").get<std::string>();
        c.ventanas = lista_textos(j.at("ventanas"));
        if (j.contains("vistas")) c.vistas = lista_textos(j.at("vistas"));
        c.local = j.value("local", false);
        if (j.contains("remotos")) c.remotos = lista_textos(j.at("remotos"));
        c.permisos = lista_textos(j.at("permisos"));
        return c;
    });
}

std::expected<std::vector<Concesion>, std::string> componer_concesiones(const std::vector<Capacidad>& capacidades,
                                                                       const std::vector<Manifiesto>& manifiestos) {
    // Every default set must resolve, granted or not: a typo in one nobody grants today is caught now.
    for (const auto& m : manifiestos) {
        // Each default set is resolved into a throwaway composition whose keys are discarded; only
        // the error matters.
        if (!m.predeterminado) continue;
        Composicion prueba{manifiestos, {}, {}};
        if (auto r = prueba.resolver(Referencia{&m, "default"}); !r) return std::unexpected(r.error());
    }
    std::vector<Concesion> r;
    for (const auto& cap : capacidades) {
        // A fresh composition for each capability keeps one capability's keys from leaking into
        // the next.
        Composicion composicion{manifiestos, {}, {}};
        for (const auto& texto : cap.permisos) {
            auto error = [&](const std::string& motivo) {
                return std::unexpected("capacidad \"" + cap.identificador + "\": " + motivo);
            };
            auto ref = buscar_referencia(texto, kManifiestoAplicacion, manifiestos);
            if (!ref) return error(ref.error());
            if (auto hecho = composicion.resolver(*ref); !hecho) return error(hecho.error());
        }
        // Copying the sets yields sorted, duplicate-free vectors; capabilities keep their input
        // order.
        r.push_back(Concesion{cap.identificador, cap.ventanas, cap.vistas, cap.local, cap.remotos,
                              {composicion.permitidas.begin(), composicion.permitidas.end()},
                              {composicion.denegadas.begin(), composicion.denegadas.end()}});
    }
    return r;
}

std::string escribir_concesiones(const std::vector<Concesion>& concesiones) {
    json r = json::array();
    for (const auto& c : concesiones) {
        json o = json::object();
        o["identificador"] = c.identificador;
        o["ventanas"] = c.ventanas;
        o["vistas"] = c.vistas;
        o["local"] = c.local;
        o["remotos"] = c.remotos;
        o["permitidas"] = c.permitidas;
        o["denegadas"] = c.denegadas;
        r.push_back(std::move(o));
    }
    // Two-space indentation with a final newline; nlohmann objects keep their keys sorted, so the
    // same input always gives the same text.
    return r.dump(2) + "\n";
}

std::expected<std::vector<Concesion>, std::string> leer_concesiones(std::string_view texto) {
    return leer_json(texto, "concesiones.json", [](const json& j) -> std::expected<std::vector<Concesion>, std::string> {
        std::vector<Concesion> r;
        // All seven keys are required; a missing key or a wrong type throws and becomes an error
        // through leer_json.
        for (const auto& o : j) {
            r.push_back(Concesion{o.at("identificador").get<std::string>(), lista_textos(o.at("ventanas")),
                                  lista_textos(o.at("vistas")), o.at("local").get<bool>(),
                                  lista_textos(o.at("remotos")), lista_textos(o.at("permitidas")),
                                  lista_textos(o.at("denegadas"))});
        }
        return r;
    });
}

}  // namespace quendra
