/*
 * Builds the update manifest's address on the configured server's origin, fetches it over https
 * within tight limits, and reads it into the offered update. en_origen keeps every part of the
 * server's address except the path, which it replaces, and the query and fragment, which it drops;
 * both the manifest's and the package's addresses go through it, so a package is fetched from the
 * manifest's origin. leer_manifiesto answers none when nothing newer is offered for this platform,
 * and an error when the manifest is malformed.
 */
#include "acciones/actualizar/manifiesto.h"

#include <nlohmann/json.hpp>

#include "acciones/actualizar/version.h"
#include "acciones/configuracion/configuracion.h"
#include "contexto/direccion.h"

namespace quendra {
namespace {

// The origin with its user information, and `ruta` as its path; none for an address without one.
std::optional<std::string> en_origen(const Direccion& servidor, std::string_view ruta) {
    // An address without authority or host, such as a relative path, has no origin to put a path
    // on.
    if (!servidor.con_autoridad || servidor.host.empty()) return std::nullopt;
    Direccion d = servidor;
    d.ruta = std::string(ruta);
    d.consulta.clear();
    d.fragmento.clear();
    // Parsed again so that dot segments of the package's segment resolve as a browser would.
    auto r = analizar_direccion(serializar_direccion(d));
    if (!r) return std::nullopt;
    return serializar_direccion(*r);
}

}  // namespace

std::string_view plataforma_actualizacion() {
#if defined(_WIN32)
    return "windows-x86_64";
#else
    return "linux-x86_64";
#endif
}

std::expected<std::string, std::string> direccion_manifiesto(std::string_view servidor) {
    auto d = analizar_direccion(servidor);
    if (!d) return std::unexpected(d.error());
    auto r = en_origen(*d, "/descargas/latest.json");
    if (!r) return std::unexpected("la direccion del servidor no tiene origen: no se pueden buscar actualizaciones");
    return *r;
}

std::string direccion_paquete(std::string_view servidor, std::string_view descarga) {
    const auto s = analizar_direccion(servidor);
    const auto d = analizar_direccion(descarga);
    // A download address that does not parse, or that is relative, is kept as announced.
    if (!s || !d || !d->con_autoridad) return std::string(descarga);
    const std::string segmento = d->ruta.substr(d->ruta.rfind('/') + 1);
    return en_origen(*s, "/descargas/" + segmento).value_or(std::string(descarga));
}

std::expected<std::optional<ActualizacionOfrecida>, std::string> leer_manifiesto(std::string_view texto,
                                                                                std::string_view actual,
                                                                                std::string_view plataforma) {
    // With exceptions off, unparsable text yields a discarded value, which is not an object, so
    // the next check rejects it.
    const auto j = nlohmann::json::parse(texto, nullptr, false);
    auto error = [](std::string motivo) { return std::unexpected("manifiesto de actualizacion no valido: " + motivo); };
    if (!j.is_object()) return error("no es un objeto JSON");
    const auto v = j.find("version");
    if (v == j.end() || !v->is_string()) return error("sin version");
    std::string version = v->get<std::string>();
    // "v1.4.0" is compared and offered as "1.4.0".
    if (version.starts_with('v')) version.erase(0, 1);
    ActualizacionOfrecida o{version, std::string(actual), {}, {}, {}, {}};
    // notes and pub_date are optional: absent or null leaves the field empty, and any other
    // non-text value rejects the whole manifest.
    for (auto [clave, destino] : {std::pair{"notes", &o.notas}, std::pair{"pub_date", &o.fecha}}) {
        const auto m = j.find(clave);
        if (m == j.end() || m->is_null()) continue;
        if (!m->is_string()) return error(std::string(clave) + " no es un texto");
        *destino = m->get<std::string>();
    }
    // Versions are compared before the package is read, so a manifest offering nothing newer needs
    // no valid package entry.
    const auto nueva = es_mas_nueva(version, actual);
    if (!nueva) return error(nueva.error());
    if (!*nueva) return std::nullopt;
    // One package for every platform only when the manifest has no platform list at all.
    const nlohmann::json* paquete = &j;
    if (const auto plataformas = j.find("platforms"); plataformas != j.end()) {
        if (!plataformas->is_object()) return error("platforms no es un objeto");
        const auto p = plataformas->find(plataforma);
        // A platform list that lacks this platform offers nothing; it is not an error.
        if (p == plataformas->end()) return std::nullopt;
        paquete = &*p;
    }
    if (!paquete->is_object()) return error("el paquete no es un objeto");
    const auto url = paquete->find("url");
    const auto firma = paquete->find("signature");
    if (url == paquete->end() || !url->is_string() || firma == paquete->end() || !firma->is_string()) {
        return error("paquete sin url o sin firma");
    }
    o.url_paquete = url->get<std::string>();
    o.firma = firma->get<std::string>();
    return o;
}

red::Limites limites_manifiesto() {
    red::Limites l;
    l.conexion = std::chrono::seconds(20);
    l.ventana_lenta = std::chrono::seconds(30);
    l.total = std::chrono::seconds(60);
    // 1u << 20 is 1,048,576 bytes, the most of a manifest kept in memory.
    l.tope_memoria = 1u << 20;
    return l;
}

std::expected<std::optional<ActualizacionOfrecida>, std::string> comprobar_actualizacion(
    const std::string& direccion, const OpcionesComprobacion& opciones) {
    red::Peticion p;
    p.url = direccion;
    p.solo_https = true;
    p.autoridades = opciones.autoridades;
    p.limites = limites_manifiesto();
    p.cancelada = opciones.cancelada;
    auto r = red::enviar(p);
    if (!r) return std::unexpected("no se pudo leer el manifiesto de actualizacion: " + r.error().texto);
    // A reply that arrived but is not a success is reported with its status code; transport
    // failures are reported above with their own text.
    if (!r->exito()) {
        return std::unexpected("el servidor respondio " + std::to_string(r->estado) + " al pedir el manifiesto");
    }
    return leer_manifiesto(r->cuerpo, opciones.version_actual, opciones.plataforma);
}

}  // namespace quendra
