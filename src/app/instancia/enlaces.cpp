/*
 * Parses links of the application's scheme, routes them, and registers the scheme with the
 * desktop. analizar_enlace underlies every other function: procesar_enlace sends a link to its
 * operation by host, enlaces_de_carga checks a whole deep-link payload before al_recibir_enlaces
 * routes each link, and carga_de_argumentos builds that payload from a launch's arguments.
 * registrar_esquema writes the desktop file from fichero_escritorio_enlaces, then makes it the
 * default through xdg-mime. When xdg-mime does not succeed, it rewrites mimeapps.list with
 * mimeapps_con_predeterminado instead.
 */
#include "app/instancia/enlaces.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "plataforma/ficheros.h"
#include "plataforma/procesos.h"

namespace quendra {
namespace {

// ASCII-only tests, so the process locale cannot change what counts as a letter or digit, as it
// can with <cctype>.
bool es_alfa(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool es_digito(char c) { return c >= '0' && c <= '9'; }

char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Code points an opaque host may not hold.
bool prohibido_en_host(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<Enlace> analizar_enlace(std::string_view texto) {
    // Leading and trailing C0 controls and blanks go; tabs and line breaks inside are dropped.
    while (!texto.empty() && static_cast<unsigned char>(texto.front()) <= 0x20) texto.remove_prefix(1);
    while (!texto.empty() && static_cast<unsigned char>(texto.back()) <= 0x20) texto.remove_suffix(1);
    std::string s;
    for (char c : texto) {
        if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
    }

    const auto dos_puntos = s.find(':');
    // The scheme must be non-empty and start with a letter, so ":x" and "1a:b" are refused.
    if (dos_puntos == std::string::npos || dos_puntos == 0 || !es_alfa(s[0])) return std::nullopt;
    Enlace e;
    for (std::size_t i = 0; i < dos_puntos; ++i) {
        const char c = s[i];
        if (!es_alfa(c) && !es_digito(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        e.esquema.push_back(minuscula(c));
    }
    std::string_view resto = std::string_view(s).substr(dos_puntos + 1);
    // The fragment is cut before the query is looked for, so a '?' inside the fragment never
    // becomes a query.
    if (const auto f = resto.find('#'); f != std::string_view::npos) resto = resto.substr(0, f);
    if (const auto q = resto.find('?'); q != std::string_view::npos) {
        e.consulta = std::string(resto.substr(q + 1));
        resto = resto.substr(0, q);
    }
    // Only a "//" after the colon gives an authority; "quendra:abrir" has no host at all.
    if (resto.starts_with("//")) {
        std::string_view autoridad = resto.substr(2);
        autoridad = autoridad.substr(0, autoridad.find('/'));
        // Userinfo is dropped up to the last '@', so "u@x@abrir" yields host "abrir".
        if (const auto arroba = autoridad.rfind('@'); arroba != std::string_view::npos) {
            autoridad = autoridad.substr(arroba + 1);
        }
        // The port must be all digits, and may be empty: "abrir:" gives host "abrir", while
        // "abrir:8x" refuses the link.
        if (const auto puerto = autoridad.rfind(':'); puerto != std::string_view::npos && !autoridad.starts_with('[')) {
            for (char c : autoridad.substr(puerto + 1)) {
                if (!es_digito(c)) return std::nullopt;
            }
            autoridad = autoridad.substr(0, puerto);
        }
        for (char c : autoridad) {
            if (prohibido_en_host(c)) return std::nullopt;
        }
        e.host = std::string(autoridad);
    }
    // Only the scheme is lowered; the rest keeps the text after trimming and after tabs and line
    // breaks are removed.
    e.serializado = e.esquema + s.substr(dos_puntos);
    return e;
}

void procesar_enlace(const DestinosEnlace& destinos, std::string_view enlace) {
    const auto e = analizar_enlace(enlace);
    // A link that is unreadable or has no authority does nothing.
    if (!e || !e->host) return;
    const MapaTextos pares = e->consulta ? pares_de_consulta(*e->consulta) : MapaTextos{};
    if (*e->host == "abrir") {
        if (destinos.abrir) destinos.abrir(pares);
    } else if (*e->host == "subir") {
        if (destinos.subir) destinos.subir(pares);
    }
}

// All or nothing: a single bad element refuses the whole payload. Each element is re-serialized
// through analizar_enlace, whatever its scheme.
std::optional<std::vector<std::string>> enlaces_de_carga(std::string_view carga_json) {
    const auto v = nlohmann::json::parse(carga_json, nullptr, false);
    if (v.is_discarded() || !v.is_array()) return std::nullopt;
    std::vector<std::string> r;
    for (const auto& el : v) {
        if (!el.is_string()) return std::nullopt;
        const auto e = analizar_enlace(el.get<std::string>());
        if (!e) return std::nullopt;
        r.push_back(e->serializado);
    }
    return r;
}

// Each link is parsed again inside procesar_enlace; the payload has already been checked whole.
void al_recibir_enlaces(const DestinosEnlace& destinos, std::string_view carga_json) {
    const auto enlaces = enlaces_de_carga(carga_json);
    if (!enlaces) return;
    for (const auto& e : *enlaces) procesar_enlace(destinos, e);
}

std::optional<std::string> carga_de_argumentos(const std::vector<std::string>& argumentos) {
    nlohmann::json lista = nlohmann::json::array();
    for (const auto& a : argumentos) {
        const auto e = analizar_enlace(a);
        if (e && e->esquema == kEsquemaEnlaces) lista.push_back(e->serializado);
    }
    if (lista.empty()) return std::nullopt;
    // Compact output; the replace handler puts the replacement character in place of invalid UTF-8
    // instead of throwing.
    return lista.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool empieza_por_enlace(std::string_view argumento) { return argumento.starts_with("quendra://"); }

std::string fichero_escritorio_enlaces(const std::filesystem::path& ejecutable) {
    // A plain path goes as it is (simple launchers, xdg-open's generic one among them, split the
    // Exec line at blanks and know no quotes). Otherwise, inside double quotes, the Exec format
    // escapes " ` $ and \ with a backslash; the value's own escaping then doubles every backslash,
    // and a literal % is written %%.
    const std::string ruta = ejecutable.string();
    // Simple only when every character is in the safe set; an empty path is never simple.
    bool simple = !ruta.empty();
    for (char c : ruta) {
        if (!es_alfa(c) && !es_digito(c) && c != '/' && c != '.' && c != '_' && c != '-' && c != '+') simple = false;
    }
    if (simple) {
        return "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Quendra Dazo\n"
               "Exec=" + ruta + " %u\n"
               "MimeType=" + std::string(kTipoEsquemaEnlaces) + ";\n"
               "NoDisplay=true\n"
               "Terminal=false\n";
    }
    std::string citado = "\"";
    for (char c : ejecutable.string()) {
        if (c == '"' || c == '`' || c == '$') {
            // "\\\\" in the source is two backslashes, so a " is written \\" and a path a"b
            // becomes "a\\"b".
            citado += "\\\\";
            citado.push_back(c);
        } else if (c == '\\') {
            citado += "\\\\\\\\";
        } else if (c == '%') {
            citado += "%%";
        } else {
            citado.push_back(c);
        }
    }
    citado += "\"";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quendra Dazo\n"
           "Exec=" + citado + " %u\n"
           "MimeType=" + std::string(kTipoEsquemaEnlaces) + ";\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

std::string mimeapps_con_predeterminado(std::string_view actual) {
    // The single line this function guarantees inside the group: the scheme's MIME type mapped to
    // the handler's desktop file.
    const std::string linea = std::string(kTipoEsquemaEnlaces) + "=" + std::string(kFicheroEscritorioEnlaces) + ";";
    std::string r;
    bool en_grupo = false;
    bool puesto = false;
    std::size_t inicio = 0;
    // Every line is written back with a '\n', so input that lacks a final newline gains one.
    while (inicio < actual.size()) {
        auto fin = actual.find('\n', inicio);
        std::string_view l = actual.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio);
        inicio = fin == std::string_view::npos ? actual.size() : fin + 1;
        if (l.starts_with('[')) {
            // Leaving the group without having placed the line: it goes at the group's end, before
            // the next header.
            if (en_grupo && !puesto) {
                r += linea + "\n";
                puesto = true;
            }
            en_grupo = l == "[Default Applications]";
        } else if (en_grupo && l.starts_with(std::string(kTipoEsquemaEnlaces) + "=")) {
            if (!puesto) r += linea + "\n";
            puesto = true;
            continue;
        }
        r += std::string(l) + "\n";
    }
    // At end of input, the line is added to a group still open; otherwise a new group is appended.
    // Empty input gives just the header and the line.
    if (!puesto) {
        if (!en_grupo) r += "[Default Applications]\n";
        r += linea + "\n";
    }
    return r;
}

std::expected<void, std::string> registrar_esquema(const RegistroEsquema& registro, std::stop_token parada) {
    std::error_code ec;
    const auto aplicaciones = registro.carpeta_datos / "applications";
    // create_directories also succeeds when the folder already exists.
    std::filesystem::create_directories(aplicaciones, ec);
    if (ec) return std::unexpected("no se pudo crear " + aplicaciones.string() + ": " + ec.message());
    if (auto r = escribir_fichero_atomico(aplicaciones / kFicheroEscritorioEnlaces,
                                          fichero_escritorio_enlaces(registro.ejecutable));
        !r) {
        return std::unexpected("no se pudo escribir el fichero de escritorio: " + r.error());
    }

    OrdenPrograma orden;
    orden.programa = "xdg-mime";
    orden.argumentos = {"default", std::string(kFicheroEscritorioEnlaces), std::string(kTipoEsquemaEnlaces)};
    orden.limite = std::chrono::seconds(30);
    orden.parada = std::move(parada);
    // These variables make xdg-mime read and write the folders given in registro rather than its
    // defaults.
    orden.entorno_extra = {{"XDG_DATA_HOME", registro.carpeta_datos.string()},
                           {"XDG_CONFIG_HOME", registro.carpeta_config.string()}};
    // Any failure (xdg-mime not started, a nonzero code, the 30 s limit, a stop) falls through to
    // writing the file directly.
    if (auto r = ejecutar_programa(orden); r && r->codigo == 0) return {};

    // Without a working xdg-mime, the default goes straight into the user's mimeapps.list.
    std::filesystem::create_directories(registro.carpeta_config, ec);
    const auto lista = registro.carpeta_config / "mimeapps.list";
    // A missing or unreadable list is treated as empty, which yields a fresh group.
    const auto actual = leer_fichero_entero(lista);
    if (auto r = escribir_fichero_atomico(lista, mimeapps_con_predeterminado(actual ? *actual : std::string()));
        !r) {
        return std::unexpected("no se pudo escribir mimeapps.list: " + r.error());
    }
    return {};
}

RegistroEsquema registro_esquema_usuario(std::filesystem::path ejecutable) {
    // A variable counts only when it holds an absolute path. Otherwise $HOME/relativa is used, or
    // "/" as the base when HOME is unset.
    auto variable = [](const char* nombre, const char* relativa) {
        const char* v = std::getenv(nombre);
        if (v && *v == '/') return std::filesystem::path(v);
        const char* home = std::getenv("HOME");
        return std::filesystem::path(home ? home : "/") / relativa;
    };
    return {std::move(ejecutable), variable("XDG_DATA_HOME", ".local/share"), variable("XDG_CONFIG_HOME", ".config")};
}

}  // namespace quendra
