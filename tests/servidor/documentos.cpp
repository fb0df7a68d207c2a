// The document routes of the fake server: the lock actions, download (with Range and versions)
// and upload, with the answers the application relies on.

#include <nlohmann/json.hpp>

#include "servidor/servidor_prueba.h"

namespace quendra::pruebas {

namespace {

Contestacion json(int estado, const nlohmann::json& cuerpo) { return Contestacion{estado, cuerpo.dump()}; }

Contestacion vacia(int estado) { return Contestacion{estado, "{}"}; }

// An empty set means no restriction, so every authenticated user passes.
bool puede(const std::set<std::string>& permitidos, const std::string& usuario) {
    return permitidos.empty() || permitidos.contains(usuario);
}

// "bytes=N-" or "bytes=N-M"; anything else is not a range we serve.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> leer_rango(const std::string& valor) {
    // "bytes=100-" yields {100, none} and "bytes=100-199" yields {100, 199}. The suffix form
    // "bytes=-500" (dash at position 0), any comma-separated list and a non-numeric start all
    // yield nullopt, which the caller treats as "no range".
    if (!valor.starts_with("bytes=")) return std::nullopt;
    const std::string resto = valor.substr(6);
    const auto guion = resto.find('-');
    if (guion == std::string::npos || guion == 0 || resto.find(',') != std::string::npos) return std::nullopt;
    try {
        const auto inicio = std::stoull(resto.substr(0, guion));
        if (guion + 1 == resto.size()) return std::pair{inicio, std::optional<std::uint64_t>{}};
        return std::pair{inicio, std::optional<std::uint64_t>{std::stoull(resto.substr(guion + 1))}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every well-formed action name is logged in acciones_atendidas before it is checked, unknown ones
// included. A lock held by another user answers 409 with that user in "por". "renovar" also mints
// a fresh token "renovado-N" for the same user, so later requests can authenticate with it.
Contestacion accion(const PeticionRecibida& p, const std::vector<std::string>& par, EstadoServidor& e) {
    const auto usuario = e.usuario(p);
    if (!usuario) return vacia(401);
    const auto d = e.documentos.find(par[0]);
    if (d == e.documentos.end()) return vacia(404);
    auto& doc = d->second;
    // With exceptions disabled, bad JSON parses to a discarded value, which is not an object and
    // so answers 400.
    const auto cuerpo = nlohmann::json::parse(p.cuerpo, nullptr, false);
    if (!cuerpo.is_object() || !cuerpo.contains("accion") || !cuerpo["accion"].is_string()) return vacia(400);
    const std::string que = cuerpo["accion"];
    e.acciones_atendidas.push_back(que);
    if (que == "bloquear" || que == "renovar") {
        if (!puede(doc.editores, *usuario)) return vacia(403);
        if (!doc.bloqueado_por.empty() && doc.bloqueado_por != *usuario) {
            return json(409, {{"por", doc.bloqueado_por}});
        }
        doc.bloqueado_por = *usuario;
        if (que == "bloquear") return vacia(200);
        const std::string nuevo = "renovado-" + std::to_string(++e.renovaciones);
        e.tokens[nuevo] = *usuario;
        return json(200, {{"token", nuevo}});
    }
    if (que == "abierto") {
        doc.abierto_por = *usuario;
        return vacia(200);
    }
    if (que == "liberar") {
        // Releasing a lock held by someone else, or no lock at all, still answers 200 and changes
        // nothing.
        if (doc.bloqueado_por == *usuario) doc.bloqueado_por.clear();
        return vacia(200);
    }
    return vacia(400);
}

Contestacion bajar(const PeticionRecibida& p, const std::vector<std::string>& par, EstadoServidor& e) {
    const auto usuario = e.usuario(p);
    if (!usuario) return vacia(401);
    const auto d = e.documentos.find(par[0]);
    // A user missing from a non-empty reader set gets 404, the same as for a missing document.
    if (d == e.documentos.end() || !puede(d->second.lectores, *usuario)) return vacia(404);
    const auto& doc = d->second;
    std::string contenido = doc.contenido;
    if (const auto version = p.parametro("version")) {
        const auto v = doc.versiones.find(*version);
        if (v == doc.versiones.end()) return vacia(404);
        contenido = v->second;
    }
    Contestacion c{200, {}, "application/octet-stream"};
    // The tag combines the document's current version number with the size of the body being sent;
    // version 3 with 10 bytes gives "v3-10" in quotes.
    const std::string etiqueta =
        "\"v" + std::to_string(doc.version) + "-" + std::to_string(contenido.size()) + "\"";
    if (!doc.sin_etag) c.cabeceras.emplace_back("ETag", etiqueta);
    const auto rango = p.cabecera("Range");
    const auto si_rango = p.cabecera("If-Range");
    // A stale If-Range or ignorar_rango makes the full body go out as 200. With sin_etag, If-Range
    // is never compared.
    const bool misma_version = doc.sin_etag || !si_rango || *si_rango == etiqueta;
    const auto pedido = rango && !doc.ignorar_rango && misma_version ? leer_rango(*rango) : std::nullopt;
    if (!pedido) {
        c.cuerpo = std::move(contenido);
        return c;
    }
    const std::uint64_t total = contenido.size();
    const auto [inicio, fin_pedido] = *pedido;
    if (inicio >= total) {
        return Contestacion{416, {}, "text/plain", {{"Content-Range", "bytes */" + std::to_string(total)}}};
    }
    // With 10 bytes, "bytes=4-" and "bytes=4-50" both end at 9, sending 6 bytes with Content-Range
    // "bytes 4-9/10".
    const std::uint64_t fin = std::min<std::uint64_t>(fin_pedido.value_or(total - 1), total - 1);
    c.estado = 206;
    c.cuerpo = contenido.substr(inicio, fin - inicio + 1);
    c.cabeceras.emplace_back("Content-Range", "bytes " + std::to_string(inicio) + "-" + std::to_string(fin) + "/" +
                                                  std::to_string(total));
    return c;
}

Contestacion subir(const PeticionRecibida& p, const std::vector<std::string>& par, EstadoServidor& e) {
    const auto usuario = e.usuario(p);
    if (!usuario) return vacia(401);
    const auto d = e.documentos.find(par[0]);
    if (d == e.documentos.end()) return vacia(404);
    auto& doc = d->second;
    if (!puede(doc.editores, *usuario)) return vacia(403);
    // An unlocked document accepts any editor. A lock held by another user blocks the upload with
    // 403, not 409.
    if (!doc.bloqueado_por.empty() && doc.bloqueado_por != *usuario) return vacia(403);
    doc.contenido = p.cuerpo;
    // Each upload raises the version and keeps the body under the new number, so earlier versions
    // stay downloadable through ?version=.
    doc.versiones[std::to_string(++doc.version)] = p.cuerpo;
    doc.equipo_ultima_subida = p.cabecera("X-Qeb-Equipo");
    return vacia(200);
}

}  // namespace

// The element route has four segments and "/api/documentos/{}" has three, so the two never compete
// in dispatch.
void anadir_rutas_documentos(ServidorPrueba& servidor) {
    servidor.ruta("POST", "/api/documentos/{}", accion);
    servidor.ruta("GET", "/api/documentos/{}", bajar);
    servidor.ruta("PUT", "/api/documentos/{}", subir);
    anadir_rutas_elementos(servidor);
}

}  // namespace quendra::pruebas
