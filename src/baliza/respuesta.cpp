// The beacon's answers: chosen by the request's first line, with the Host and Origin checks first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "baliza/baliza.h"
#include "contexto/consulta.h"
#include "contexto/direccion.h"
#include "util/nombres.h"
#include "util/texto.h"

namespace quendra {
namespace {

enum class Tipo { preflight, no_encontrado, json };

std::string respuesta(Tipo tipo, std::string_view permitir_origen, std::string_view cuerpo = {}) {
    std::string r;
    switch (tipo) {
        case Tipo::preflight: r = "HTTP/1.1 204 No Content\r\n"; break;
        case Tipo::no_encontrado: r = "HTTP/1.1 404 Not Found\r\n"; break;
        case Tipo::json: r = "HTTP/1.1 200 OK\r\n"; break;
    }
    r += "Access-Control-Allow-Origin: ";
    r += permitir_origen;
    r += "\r\n"
         "Access-Control-Allow-Private-Network: true\r\n"
         "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
         "Access-Control-Allow-Headers: *\r\n"
         "Access-Control-Max-Age: 600\r\n"
         "Cache-Control: no-store\r\n"
         "Connection: close\r\n";
    if (tipo != Tipo::json) return r + "Content-Length: 0\r\n\r\n";
    r += "Content-Type: application/json\r\nContent-Length: ";
    r += std::to_string(cuerpo.size());
    r += "\r\n\r\n";
    r += cuerpo;
    return r;
}

struct Peticion {
    std::string_view primera_linea;
    std::optional<std::string_view> origen;
    std::optional<std::string_view> host;
    // A browser's fetch-metadata header: the request comes from a page even when it has no Origin.
    bool de_navegador = false;
    // The blank line that ends the headers was inside the read: every header was seen.
    bool completa = false;
};

bool mismo_nombre(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto minuscula = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (minuscula(a[i]) != minuscula(b[i])) return false;
    }
    return true;
}

std::string_view sin_blancos(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// A line ends at a line feed; one carriage return right before it goes with it.
std::string_view cortar_linea(std::string_view& texto) {
    const auto lf = texto.find('\n');
    std::string_view linea = texto.substr(0, lf);
    texto = lf == std::string_view::npos ? std::string_view() : texto.substr(lf + 1);
    if (lf != std::string_view::npos && linea.ends_with('\r')) linea.remove_suffix(1);
    return linea;
}

// The first line, and the Origin, Host and fetch-metadata headers among the lines up to the blank
// one (the first of each counts). A line counts only when its line feed was read.
Peticion leer_peticion(std::string_view texto) {
    Peticion p;
    p.primera_linea = cortar_linea(texto);
    while (!texto.empty()) {
        const bool con_fin = texto.find('\n') != std::string_view::npos;
        const std::string_view linea = cortar_linea(texto);
        if (!con_fin) break;
        if (linea.empty()) {
            p.completa = true;
            break;
        }
        const auto dos_puntos = linea.find(':');
        if (dos_puntos == std::string_view::npos) continue;
        const std::string_view nombre = linea.substr(0, dos_puntos);
        const std::string_view valor = sin_blancos(linea.substr(dos_puntos + 1));
        if (!p.origen && mismo_nombre(nombre, "origin")) p.origen = valor;
        if (!p.host && mismo_nombre(nombre, "host")) p.host = valor;
        if (mismo_nombre(nombre, "sec-fetch-site") || mismo_nombre(nombre, "sec-fetch-mode")) p.de_navegador = true;
    }
    return p;
}

// Our own loopback names, with our port or none. A rebinding attack needs a name its author
// controls, so every other name is refused.
bool host_propio(std::string_view host, std::uint16_t puerto) {
    std::string_view nombre = host;
    if (const auto dos_puntos = host.rfind(':'); dos_puntos != std::string_view::npos) {
        if (host.substr(dos_puntos + 1) != std::to_string(puerto)) return false;
        nombre = host.substr(0, dos_puntos);
    }
    return nombre == "127.0.0.1" || mismo_nombre(nombre, "localhost");
}

// Echoed into a header, so only plain visible ASCII.
bool imprimible(std::string_view v) {
    if (v.empty()) return false;
    for (char c : v) {
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

bool mismo_origen(std::string_view a, std::string_view b) {
    const auto da = analizar_direccion(a);
    const auto db = analizar_direccion(b);
    return da && db && (da->esquema == "http" || da->esquema == "https") && !da->host.empty() &&
           da->esquema == db->esquema && da->host == db->host && da->puerto == db->puerto;
}

std::string pregunta_documento(std::string_view linea, const OpcionesBaliza& opciones) {
    std::string_view bruta;
    if (const auto i = linea.find("clave="); i != std::string_view::npos) {
        bruta = linea.substr(i + 6);
        bruta = bruta.substr(0, std::min({bruta.find('&'), bruta.find(' '), bruta.find("clave=")}));
    }
    const std::string clave = limpiar_clave(bruta);
    const bool abierto = clave.empty() || (opciones.documento_abierto && opciones.documento_abierto(clave));
    return "{\"clave\":\"" + clave + "\",\"abierto\":" + (abierto ? "true" : "false") + "}";
}

std::string oferta_origen(std::string_view linea, std::optional<std::string_view> origen,
                          const OpcionesBaliza& opciones) {
    std::string_view consulta;
    if (const auto q = linea.find('?'); q != std::string_view::npos) {
        consulta = linea.substr(q + 1);
        consulta = consulta.substr(0, consulta.find('?'));
        consulta = consulta.substr(0, consulta.find(' '));
    }
    std::optional<std::string> valor;
    if (const std::string_view par = consulta.substr(0, consulta.find('&')); !par.empty()) {
        const auto igual = par.find('=');
        valor = igual == std::string_view::npos ? std::string() : decodificar_formulario(par.substr(igual + 1));
    }
    // A page may only offer its own server: another site cannot plant its address in the suggestion.
    const bool ok = valor && !valor->empty() && (!origen || mismo_origen(*valor, *origen)) &&
                    opciones.registrar_origen && opciones.registrar_origen(*valor);
    return ok ? "{\"ok\":true}" : "{\"ok\":false}";
}

std::string identidad(const OpcionesBaliza& opciones) {
    const std::string equipo = opciones.equipo ? opciones.equipo() : nombre_equipo();
    return "{\"app\":\"quendra-link\",\"version\":\"" + opciones.version + "\",\"equipo\":\"" + equipo + "\"}";
}

}  // namespace

std::string respuesta_baliza(std::string_view leido, std::uint16_t puerto, const OpcionesBaliza& opciones) {
    const std::string texto = utf8_reparado(leido);
    const Peticion p = leer_peticion(texto);

    // A page under a rebound name reaches us with its own name in Host.
    if (p.host && !host_propio(*p.host, puerto)) return respuesta(Tipo::no_encontrado, "*");
    std::string_view permitir = "*";
    if (p.origen) {
        if (!imprimible(*p.origen) || !opciones.origen_admitido || !opciones.origen_admitido(*p.origen)) {
            return respuesta(Tipo::no_encontrado, "*");
        }
        permitir = *p.origen;
    }

    const std::string_view linea = p.primera_linea;
    if (linea.size() < 8) return respuesta(Tipo::no_encontrado, permitir);
    if (linea.starts_with("OPTIONS ")) return respuesta(Tipo::preflight, permitir);
    // Data only once every header was checked (a line longer than the read hides them), and never
    // to a page that sent no Origin (an image or a navigation of any site): only local programs
    // leave both out.
    if (!p.completa || (p.de_navegador && !p.origen)) return respuesta(Tipo::no_encontrado, permitir);
    if (linea.starts_with("GET /quendra-link/abierto")) {
        return respuesta(Tipo::json, permitir, pregunta_documento(linea, opciones));
    }
    if (linea.starts_with("GET /quendra-link/origen")) {
        return respuesta(Tipo::json, permitir, oferta_origen(linea, p.origen, opciones));
    }
    if (linea.starts_with("GET /quendra-link")) return respuesta(Tipo::json, permitir, identidad(opciones));
    return respuesta(Tipo::no_encontrado, permitir);
}

}  // namespace quendra
