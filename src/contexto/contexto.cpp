/*
 * Builds the running application's Contexto from the configuration files embedded at build time
 * and validates it. generar_contexto routes the embedded files by path into FuentesContexto.
 * construir_contexto parses the identity JSON and checks that the two version strings are valid
 * and equal, that update endpoints use https and that the update key has the expected shape. It
 * then reads the manifests and the precomposed grant and compiles the grant into the permission
 * table. The first failed check returns its message and produces no Contexto.
 */
#include "contexto/contexto.h"

#include <algorithm>

#include "contexto/generado.h"
#include "util/base64.h"

namespace quendra {
namespace {

using nlohmann::json;

// Accepts only decimal digits with no leading zero, so "0" passes and "01" fails. The 19-digit cap
// keeps stoull from overflowing: 9999999999999999999 is below 18446744073709551615.
std::expected<std::uint64_t, std::string> numero_version(std::string_view s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos || (s.size() > 1 && s[0] == '0') ||
        s.size() > 19) {
        return std::unexpected("numero no valido");
    }
    return std::stoull(std::string(s));
}

// Each dot-separated part must be non-empty and use only ASCII letters, digits and "-". With
// sin_ceros, numeric parts may not start with "0", so "rc.01" fails as a pre-release but passes as
// build metadata; "a..b" fails in both.
bool identificadores_validos(std::string_view s, bool sin_ceros) {
    if (s.empty()) return false;
    std::size_t inicio = 0;
    while (true) {
        std::size_t fin = s.find('.', inicio);
        std::string_view id = s.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio);
        if (id.empty() || id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
                              std::string_view::npos) {
            return false;
        }
        bool numerico = id.find_first_not_of("0123456789") == std::string_view::npos;
        if (sin_ceros && numerico && id.size() > 1 && id[0] == '0') return false;
        if (fin == std::string_view::npos) return true;
        inicio = fin + 1;
    }
}

std::string base64_decodificar(std::string_view texto, bool& valido) {
    auto r = decodificar_base64(texto);
    valido = r.has_value();
    return r.value_or(std::string());
}

// The update key: base64 of a two-line minisign public-key file whose second line is the base64 of
// "Ed", an 8-byte key id and a 32-byte Ed25519 key.
std::expected<void, std::string> comprobar_clave_publica(std::string_view clave) {
    // Checks only the shape of the key. The first line must start with "untrusted comment:", and
    // the rest, stripped of trailing CR and LF so either line ending passes, must decode to
    // exactly 42 bytes beginning with "Ed".
    bool valido = false;
    std::string fichero = base64_decodificar(clave, valido);
    if (!valido) return std::unexpected("la clave publica de actualizacion no es base64");
    auto salto = fichero.find('\n');
    if (salto == std::string::npos || !fichero.starts_with("untrusted comment:")) {
        return std::unexpected("la clave publica de actualizacion no es un fichero de clave minisign");
    }
    std::string linea = fichero.substr(salto + 1);
    while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.pop_back();
    std::string bruto = base64_decodificar(linea, valido);
    if (!valido || bruto.size() != 42 || !bruto.starts_with("Ed")) {
        return std::unexpected("la clave publica de actualizacion no es una clave Ed25519 de minisign");
    }
    return {};
}

std::vector<std::string> lista_textos(const json& j) {
    std::vector<std::string> r;
    for (const auto& e : j) r.push_back(e.get<std::string>());
    return r;
}

// Views the embedded bytes as characters without copying, so each FuentesContexto field points
// into the generated data.
std::string_view como_texto(std::span<const unsigned char> datos) {
    return {reinterpret_cast<const char*>(datos.data()), datos.size()};
}

}  // namespace

std::expected<VersionSemantica, std::string> analizar_version(std::string_view texto) {
    auto error = [&] { return std::unexpected("version no valida: \"" + std::string(texto) + "\""); };
    VersionSemantica v;
    std::string_view resto = texto;
    // Build metadata is cut at the first "+" before the pre-release is sought, so a "-" inside it
    // is not misread. Example: "1.2.3-rc.1+exp-7" gives compilacion "exp-7", previa "rc.1", then
    // 1.2.3.
    if (auto mas = resto.find('+'); mas != std::string_view::npos) {
        v.compilacion = std::string(resto.substr(mas + 1));
        if (!identificadores_validos(v.compilacion, false)) return error();
        resto = resto.substr(0, mas);
    }
    if (auto guion = resto.find('-'); guion != std::string_view::npos) {
        v.previa = std::string(resto.substr(guion + 1));
        if (!identificadores_validos(v.previa, true)) return error();
        resto = resto.substr(0, guion);
    }
    std::size_t p1 = resto.find('.');
    std::size_t p2 = p1 == std::string_view::npos ? p1 : resto.find('.', p1 + 1);
    if (p2 == std::string_view::npos || resto.find('.', p2 + 1) != std::string_view::npos) return error();
    auto mayor = numero_version(resto.substr(0, p1));
    auto menor = numero_version(resto.substr(p1 + 1, p2 - p1 - 1));
    auto parche = numero_version(resto.substr(p2 + 1));
    if (!mayor || !menor || !parche) return error();
    v.mayor = *mayor;
    v.menor = *menor;
    v.parche = *parche;
    return v;
}

std::expected<Contexto, std::string> construir_contexto(const FuentesContexto& fuentes) {
    Contexto c;
    // Declared outside the try so it can be compared with the identity's version after parsing.
    std::string version_paquete;
    try {
        const json id = json::parse(fuentes.identidad);
        c.identidad = {id.at("nombre_producto").get<std::string>(), id.at("ejecutable").get<std::string>(),
                       id.at("version").get<std::string>(), id.at("identificador").get<std::string>()};
        const json& comp = id.at("compilacion");
        c.carpeta_paginas = comp.at("carpeta_paginas").get<std::string>();
        // The key must be present, because at throws otherwise, but it may be null.
        if (!comp.at("servidor_desarrollo").is_null()) {
            c.servidor_desarrollo = comp.at("servidor_desarrollo").get<std::string>();
        }
        c.iconos = lista_textos(comp.at("iconos"));
        const json& app = id.at("aplicacion");
        for (const auto& v : app.at("ventanas")) c.ventanas.push_back(v);
        c.interfaz_global = app.at("interfaz_global").get<bool>();

        c.complementos = id.at("complementos");
        c.esquemas_url = lista_textos(c.complementos.at("enlaces").at("escritorio").at("esquemas"));
        const json& act = c.complementos.at("actualizador");
        c.actualizador.endpoints = lista_textos(act.at("endpoints"));
        c.actualizador.clave_publica = act.at("clave_publica").get<std::string>();
        c.actualizador.modo_instalacion = act.at("windows").at("modo_instalacion").get<std::string>();

        const json& paq = id.at("paquete");
        c.paquete.nombre = paq.at("nombre").get<std::string>();
        version_paquete = paq.at("version").get<std::string>();
        auto version = analizar_version(version_paquete);
        if (!version) return std::unexpected(version.error());
        c.paquete.version = *version;
        c.paquete.autores = lista_textos(paq.at("autores"));
        c.paquete.descripcion = paq.at("descripcion").get<std::string>();
        c.paquete.nombre_paquete = paq.at("nombre_paquete").get<std::string>();

    } catch (const json::exception& e) {
        // at() on a missing key and get() on a wrong type both throw json exceptions, so any
        // malformed field ends here.
        return std::unexpected(std::string("configuracion de compilacion no valida: ") + e.what());
    }

    if (auto v = analizar_version(c.identidad.version); !v) return std::unexpected(v.error());
    // The strings are compared exactly, so "1.0.0" and "1.0.0+b1" count as different even though
    // both parse.
    if (c.identidad.version != version_paquete) {
        return std::unexpected("la version de la identidad y la del paquete no coinciden");
    }
    for (const auto& e : c.actualizador.endpoints) {
        auto d = analizar_direccion(e);
        if (!d || d->esquema != "https") {
            return std::unexpected("direccion de actualizacion no valida (solo https): \"" + e + "\"");
        }
    }
    if (auto r = comprobar_clave_publica(c.actualizador.clave_publica); !r) return std::unexpected(r.error());

    auto manifiestos = leer_manifiestos(fuentes.comandos, fuentes.manifiestos);
    if (!manifiestos) return std::unexpected(manifiestos.error());
    c.manifiestos = std::move(*manifiestos);
    // The grant was composed when the application was built; only its patterns are compiled now.
    auto concesiones = leer_concesiones(fuentes.concesiones);
    if (!concesiones) return std::unexpected(concesiones.error());
    auto tabla = construir_tabla(*concesiones);
    if (!tabla) return std::unexpected(tabla.error());
    c.permisos = std::move(*tabla);

    c.paginas = fuentes.paginas;
    for (const auto& icono : fuentes.iconos) {
        // Only paths ending in ".png" become window icons.
        if (icono.ruta.ends_with(".png")) c.icono_ventana.push_back(icono);
    }
    return c;
}

std::expected<Contexto, std::string> generar_contexto() {
    FuentesContexto f;
    // Files are routed by path and any other path is ignored. Manifest order does not matter,
    // because leer_manifiestos sorts by name.
    for (const auto& fichero : generado::ficheros_configuracion()) {
        std::string_view ruta = fichero.ruta;
        if (ruta == "identidad.json") {
            f.identidad = como_texto(fichero.datos);
        } else if (ruta == "comandos.json") {
            f.comandos = como_texto(fichero.datos);
        } else if (ruta.starts_with("manifiestos/") && ruta.ends_with(".json")) {
            f.manifiestos.push_back(como_texto(fichero.datos));
        } else if (ruta == "concesiones.json") {
            f.concesiones = como_texto(fichero.datos);
        }
    }
    f.paginas = paginas_incrustadas();
    for (const auto& icono : generado::ficheros_iconos()) f.iconos.push_back({icono.ruta, icono.datos});
    return construir_contexto(f);
}

}  // namespace quendra
