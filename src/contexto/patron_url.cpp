#include "contexto/patron_url.h"

#include <optional>

namespace quendra {
namespace {

bool inicio_identificador(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool parte_identificador(char c) { return inicio_identificador(c) || (c >= '0' && c <= '9'); }

// Finds `c` in `s` outside escapes, from `desde`.
std::size_t buscar_sin_escapar(std::string_view s, char c, std::size_t desde = 0) {
    for (std::size_t i = desde; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (s[i] == c) return i;
    }
    return std::string_view::npos;
}

// The ":" that starts the port: one not followed by the start of a group name.
std::size_t buscar_puerto(std::string_view aut) {
    std::size_t desde = 0;
    // A bracketed host such as "[::1]:8080" is skipped up to its unescaped "]" so the colons
    // inside are not ports; with no closing "]" there is no port at all.
    if (!aut.empty() && aut.front() == '[') {
        std::size_t cierre = buscar_sin_escapar(aut, ']');
        if (cierre == std::string_view::npos) return std::string_view::npos;
        desde = cierre + 1;
    }
    for (std::size_t i = desde; i < aut.size(); ++i) {
        if (aut[i] == '\\') {
            ++i;
            continue;
        }
        // A ":" followed by a letter, "_" or "$" opens a group name, so "h:8080" splits at the
        // colon and "h:sub" does not; the same rule splits user info, where "user:pass" stays one
        // user component holding a group.
        if (aut[i] == ':' && !(i + 1 < aut.size() && inicio_identificador(aut[i + 1]))) return i;
    }
    return std::string_view::npos;
}

enum class Clase { esquema, usuario, host, puerto, ruta, consulta, fragmento };

std::string minusculas(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Scheme and host literals must be ASCII and are lowercased, so "HTTPS" compiles to "https". A
// port literal must be all digits, so "8a" fails; in "80*" only the literal run "80" is checked.
std::expected<void, std::string> normalizar_literal(std::string& texto, Clase clase) {
    for (unsigned char c : texto) {
        if (c >= 0x80 && (clase == Clase::esquema || clase == Clase::host)) {
            return std::unexpected("texto fuera de ASCII en el patron");
        }
    }
    if (clase == Clase::esquema || clase == Clase::host) texto = minusculas(texto);
    if (clase == Clase::puerto && texto.find_first_not_of("0123456789") != std::string::npos) {
        return std::unexpected("puerto no valido en el patron");
    }
    return {};
}

// Splits a component into literal runs, "*" wildcards and ":name" segments. An escaped character
// joins the literal, and each run is normalised when a wildcard, a group or the end closes it. The
// group's name is skipped and not kept. Example: the host "api.:sub.test" gives the literal
// "api.", a segment, and the literal ".test".
std::expected<PatronComponente, std::string> compilar_componente(std::string_view texto, Clase clase) {
    PatronComponente comp;
    comp.texto = std::string(texto);
    // The separator bounds ":name" segments: a host segment stops at "." and a path segment at
    // "/"; other classes have no bound.
    comp.separador = clase == Clase::host ? '.' : clase == Clase::ruta ? '/' : '\0';
    std::string literal;
    auto cerrar_literal = [&]() -> std::expected<void, std::string> {
        if (literal.empty()) return {};
        auto n = normalizar_literal(literal, clase);
        if (!n) return n;
        comp.partes.push_back({ParteComponente::Tipo::literal, literal});
        literal.clear();
        return {};
    };
    for (std::size_t i = 0; i < texto.size(); ++i) {
        char c = texto[i];
        if (c == '\\') {
            if (i + 1 >= texto.size()) return std::unexpected("escape sin caracter en el patron");
            literal.push_back(texto[++i]);
            continue;
        }
        if (c == '(' || c == ')' || c == '{' || c == '}' || c == '+' || c == '?') {
            return std::unexpected(std::string("sintaxis no admitida en el patron: ") + c);
        }
        if (c == '*' || (c == ':' && i + 1 < texto.size() && inicio_identificador(texto[i + 1]))) {
            if (auto r = cerrar_literal(); !r) return std::unexpected(r.error());
            if (c == '*') {
                comp.partes.push_back({ParteComponente::Tipo::comodin, {}});
            } else {
                // Steps over the ":" and the identifier after it, leaving i on the name's last
                // character so the modifier check below looks just past it.
                ++i;
                while (i + 1 < texto.size() && parte_identificador(texto[i + 1])) ++i;
                comp.partes.push_back({ParteComponente::Tipo::segmento, {}});
            }
            // A modifier right after a wildcard or a group is outside what we match.
            if (i + 1 < texto.size() && (texto[i + 1] == '?' || texto[i + 1] == '+' || texto[i + 1] == '*')) {
                return std::unexpected("modificador no admitido en el patron");
            }
            continue;
        }
        literal.push_back(c);
    }
    if (auto r = cerrar_literal(); !r) return std::unexpected(r.error());
    return comp;
}

PatronComponente todo() {
    PatronComponente c;
    c.texto = "*";
    c.partes.push_back({ParteComponente::Tipo::comodin, {}});
    return c;
}

// Backtracking over the parts from index `parte`. A literal must be a prefix of the value. A
// wildcard tries every length from 0 upward. A segment tries lengths from 1 and gives up at the
// first separator. With no parts left, only an empty value matches. Example: the path "/:id"
// against "/a/b": "/" leaves "a/b", the segment takes "a" but "/b" remains, then reaching "/"
// fails.
bool coincide_desde(const PatronComponente& comp, std::size_t parte, std::string_view valor) {
    if (parte == comp.partes.size()) return valor.empty();
    const ParteComponente& p = comp.partes[parte];
    switch (p.tipo) {
        case ParteComponente::Tipo::literal:
            return valor.starts_with(p.texto) && coincide_desde(comp, parte + 1, valor.substr(p.texto.size()));
        case ParteComponente::Tipo::comodin:
            for (std::size_t n = 0; n <= valor.size(); ++n) {
                if (coincide_desde(comp, parte + 1, valor.substr(n))) return true;
            }
            return false;
        case ParteComponente::Tipo::segmento:
            for (std::size_t n = 1; n <= valor.size(); ++n) {
                if (comp.separador != '\0' && valor[n - 1] == comp.separador) return false;
                if (coincide_desde(comp, parte + 1, valor.substr(n))) return true;
            }
            return false;
    }
    return false;
}

// True for "/files/:id" or "/x*", where a following "?" would read as a modifier. "/v:2" is false,
// because a digit cannot start a group name.
bool termina_en_comodin_o_grupo(std::string_view s) {
    if (s.empty()) return false;
    if (s.back() == '*') return s.size() < 2 || s[s.size() - 2] != '\\';
    std::size_t i = s.size();
    while (i > 0 && parte_identificador(s[i - 1])) --i;
    return i < s.size() && i > 0 && s[i - 1] == ':' && inicio_identificador(s[i]);
}

bool coincide_componente(const PatronComponente& comp, std::string_view valor) {
    return coincide_desde(comp, 0, valor);
}

}  // namespace

std::expected<PatronUrl, std::string> compilar_patron_url(std::string_view texto) {
    auto error = [&](const std::string& motivo) {
        return std::unexpected("patron de URL no valido \"" + std::string(texto) + "\": " + motivo);
    };
    // The scheme is everything before the first "://" and must not be empty, so "://x" and "x"
    // both fail.
    std::size_t separador = texto.find("://");
    if (separador == std::string_view::npos || separador == 0) return error("falta el esquema");
    std::string_view esquema = texto.substr(0, separador);
    std::string_view resto = texto.substr(separador + 3);

    std::optional<std::string_view> consulta, fragmento;
    // The fragment is cut before the query, so a "?" inside the fragment stays part of it.
    if (auto h = buscar_sin_escapar(resto, '#'); h != std::string_view::npos) {
        fragmento = resto.substr(h + 1);
        resto = resto.substr(0, h);
    }
    if (auto q = buscar_sin_escapar(resto, '?'); q != std::string_view::npos) {
        // "?" right after a wildcard or a group name would be a modifier there, not the query.
        if (termina_en_comodin_o_grupo(resto.substr(0, q))) return error("modificador no admitido");
        consulta = resto.substr(q + 1);
        resto = resto.substr(0, q);
    }
    // The path keeps its leading "/"; with no "/" the whole rest is the authority and the path is
    // absent.
    std::size_t barra = buscar_sin_escapar(resto, '/');
    std::string_view autoridad = resto.substr(0, barra);
    std::string_view ruta = barra == std::string_view::npos ? std::string_view{} : resto.substr(barra);

    std::optional<std::string_view> usuario, clave, puerto;
    if (auto arroba = autoridad.rfind('@'); arroba != std::string_view::npos) {
        std::string_view info = autoridad.substr(0, arroba);
        autoridad.remove_prefix(arroba + 1);
        auto dos = buscar_puerto(info);
        usuario = info.substr(0, dos);
        if (dos != std::string_view::npos) clave = info.substr(dos + 1);
    }
    std::string_view host = autoridad;
    if (auto dos = buscar_puerto(autoridad); dos != std::string_view::npos) {
        host = autoridad.substr(0, dos);
        puerto = autoridad.substr(dos + 1);
    }
    if (host.empty()) return error("falta el host");

    PatronUrl p;
    p.texto = std::string(texto);
    std::string motivo;
    // Does nothing after the first failure, so motivo keeps the first error. An absent piece, or
    // an empty one where vacio_es_todo is set, becomes the wildcard. An empty port written as "h:"
    // compiles to no parts and matches only an empty port.
    auto paso = [&](std::optional<std::string_view> parte, Clase clase, PatronComponente& destino, bool vacio_es_todo) {
        if (!motivo.empty()) return;
        if (!parte || (vacio_es_todo && parte->empty())) {
            destino = todo();
            return;
        }
        auto c = compilar_componente(*parte, clase);
        if (!c) {
            motivo = c.error();
            return;
        }
        destino = std::move(*c);
    };
    paso(esquema, Clase::esquema, p.esquema, false);
    paso(usuario, Clase::usuario, p.usuario, false);
    paso(clave, Clase::usuario, p.clave, false);
    paso(host, Clase::host, p.host, false);
    paso(puerto, Clase::puerto, p.puerto, false);
    std::optional<std::string_view> ruta_opcional;
    if (!ruta.empty() && ruta != "/") ruta_opcional = ruta;
    paso(ruta_opcional, Clase::ruta, p.ruta, true);
    paso(consulta, Clase::consulta, p.consulta, true);
    paso(fragmento, Clase::fragmento, p.fragmento, true);
    if (!motivo.empty()) return error(motivo);

    // A port written as the scheme's default is the address's empty port.
    if (p.esquema.partes.size() == 1 && p.esquema.partes[0].tipo == ParteComponente::Tipo::literal &&
        p.puerto.partes.size() == 1 && p.puerto.partes[0].tipo == ParteComponente::Tipo::literal) {
        // Only when both the scheme and the port are one literal. Leading zeros are dropped
        // ("0080" becomes "80", "000" becomes "0"). If the result equals the scheme's default from
        // puerto_predeterminado, the port loses all its parts and then matches only an address
        // whose port is empty.
        std::string_view defecto = puerto_predeterminado(p.esquema.partes[0].texto);
        std::string& literal = p.puerto.partes[0].texto;
        std::size_t inicio = literal.find_first_not_of('0');
        std::string sin_ceros = inicio == std::string::npos ? "0" : literal.substr(inicio);
        if (!defecto.empty() && sin_ceros == defecto) {
            p.puerto.partes.clear();
        } else {
            literal = sin_ceros;
        }
    }
    return p;
}

// All eight components must match; one the pattern left out is the wildcard and accepts any value.
bool coincide(const PatronUrl& p, const Direccion& d) {
    return coincide_componente(p.esquema, d.esquema) && coincide_componente(p.usuario, d.usuario) &&
           coincide_componente(p.clave, d.clave) && coincide_componente(p.host, d.host) &&
           coincide_componente(p.puerto, d.puerto) && coincide_componente(p.ruta, d.ruta) &&
           coincide_componente(p.consulta, d.consulta) && coincide_componente(p.fragmento, d.fragmento);
}

}  // namespace quendra
