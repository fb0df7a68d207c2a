/*
 * Finds a server address to propose in the configuration window. A configured server always wins.
 * Otherwise the sources are tried in turn: the address kept in the shared OrigenWeb by
 * registrar_origen_web, then "origen.txt" in the application folder, then the download marks of
 * matching installers in the Downloads folder, newest first. Each text source goes through
 * url_de_marca_zona, which hands candidate lines to analizar_direccion and direccion_sugerida.
 * OrigenWeb is process-wide state behind its own mutex, and offers to it are refused once a server
 * is configured.
 */
#include "acciones/configuracion/sugerencia.h"

#include <algorithm>

#include "acciones/configuracion/configuracion.h"
#include "plataforma/autoinicio.h"
#include "plataforma/ficheros.h"
#include "plataforma/marca_descarga.h"
#include "plataforma/rutas.h"
#include "registros/escritor.h"
#include "util/arranque_log.h"
#include "util/texto.h"

namespace quendra {

namespace {

// Only ASCII A–Z are lowered and every other byte passes unchanged, so the installer name match is
// case-insensitive for ASCII letters only.
std::string minusculas_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// How the log shows an outcome: None, or Some("address").
std::string resultado_log(const std::optional<std::string>& d) {
    return d ? "Some(\"" + *d + "\")" : "None";
}

// An empty application folder gives none without a log line. A missing or unreadable file is
// logged. The bytes are repaired to UTF-8 before they are scanned.
std::optional<std::string> desde_origen_txt(const Aplicacion& app) {
    const auto carpeta = app.carpeta_aplicacion();
    if (carpeta.empty()) return std::nullopt;
    const auto bytes = leer_fichero_pequeno(carpeta / "origen.txt");
    if (!bytes) {
        escribir_log("origen: no hay origen.txt");
        return std::nullopt;
    }
    auto d = url_de_marca_zona(utf8_reparado(*bytes));
    escribir_log("origen: origen.txt -> " + resultado_log(d));
    return d;
}

// A folder that cannot be listed gives none. A failed step stops the listing but keeps the entries
// already gathered. An entry whose time cannot be read is kept without one, and
// buscar_instalador_descargado then skips it. Candidates without a mark or without a usable
// address are passed over, and the first usable one wins.
std::optional<std::string> desde_marcas_de_descarga() {
    std::vector<EntradaCarpeta> entradas;
    std::error_code ec;
    auto it = std::filesystem::directory_iterator(carpeta_descargas(), ec);
    if (ec) return std::nullopt;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code ec_fecha;
        const auto fecha = it->last_write_time(ec_fecha);
        entradas.push_back({it->path(), ec_fecha ? std::nullopt : std::optional(fecha)});
    }
    for (const auto& c : buscar_instalador_descargado(entradas)) {
        const auto marca = leer_marca_descarga(c.ruta);
        if (!marca) continue;
        auto d = url_de_marca_zona(utf8_reparado(*marca));
        escribir_log("origen: marca de " + c.ruta.string() + " -> " + resultado_log(d));
        if (d) return d;
    }
    return std::nullopt;
}

}  // namespace

void escribir_json(std::string& salida, const SugerenciaConfiguracion& s) {
    ObjetoJson o(salida);
    o.campo("autoinicio", s.autoinicio).campo("servidor", s.servidor);
    o.cerrar();
}

std::optional<std::string> OrigenWeb::leer() const {
    std::lock_guard lock(mutex_);
    return valor_;
}

void OrigenWeb::guardar(std::string direccion) {
    std::lock_guard lock(mutex_);
    valor_ = std::move(direccion);
}

// A function-local static is built once, on first use, and the language makes that first
// construction thread-safe.
OrigenWeb& origen_web() {
    static OrigenWeb origen;
    return origen;
}

std::optional<std::string> direccion_sugerida(const Direccion& d) {
    if (d.esquema != "http" && d.esquema != "https") return std::nullopt;
    if (d.host.empty() || es_host_local(d.host)) return std::nullopt;
    std::string s = d.esquema + "://" + d.host;
    if (!d.puerto.empty()) s += ":" + d.puerto;  // the parser already left out the default port
    return s + "/core";
}

// The key loop is outermost, so a usable "ReferrerUrl=" line anywhere beats a "HostUrl=" line that
// comes earlier. A line whose address does not parse or cannot be suggested is skipped, and the
// search goes on.
std::optional<std::string> url_de_marca_zona(std::string_view texto) {
    for (const std::string_view clave : {"ReferrerUrl=", "HostUrl="}) {
        std::size_t inicio = 0;
        // "<=" lets a last line without a newline be seen. After that line, inicio is size + 1 and
        // the loop ends.
        while (inicio <= texto.size()) {
            const auto fin = std::min(texto.find('\n', inicio), texto.size());
            std::string_view bruta = texto.substr(inicio, fin - inicio);
            inicio = fin + 1;
            if (bruta.ends_with('\r')) bruta.remove_suffix(1);
            const std::string linea = recortar_espacios(bruta);
            if (!linea.starts_with(clave)) continue;
            const auto d = analizar_direccion(recortar_espacios(std::string_view(linea).substr(clave.size())));
            if (!d) continue;
            if (auto s = direccion_sugerida(*d)) return s;
        }
    }
    return std::nullopt;
}

// Entries without a modification time are never candidates. The stable sort puts the greatest time
// first and keeps the listing order among equal times.
std::vector<CandidatoInstalador> buscar_instalador_descargado(const std::vector<EntradaCarpeta>& entradas) {
    std::vector<CandidatoInstalador> candidatos;
    for (const auto& e : entradas) {
        if (!e.modificado) continue;
        const auto nombre = minusculas_ascii(e.ruta.filename().string());
        if (nombre.starts_with("zurazuvirud") && nombre.ends_with(".exe")) candidatos.push_back({e.ruta, *e.modificado});
    }
    std::stable_sort(candidatos.begin(), candidatos.end(),
                     [](const auto& a, const auto& b) { return a.modificado > b.modificado; });
    return candidatos;
}

// Returns false without touching `origen` when a server is already configured, or when the text
// does not parse or cannot be suggested. Each accepted offer overwrites the previous one.
bool registrar_origen_web(const Aplicacion& app, std::string_view texto, OrigenWeb& origen) {
    if (leer_servidor(app)) return false;
    const auto d = analizar_direccion(texto);
    if (!d) return false;
    auto sugerida = direccion_sugerida(*d);
    if (!sugerida) return false;
    escribir_log("origen: la web ofrece " + *sugerida);
    origen.guardar(std::move(*sugerida));
    return true;
}

// With a configured server, autostart is reported on only when the query answers and says on; an
// unanswered query counts as off. On a first start, autostart is proposed on whichever source
// gives the address, including none.
SugerenciaConfiguracion sugerencia_configuracion(const Aplicacion& app, const OrigenWeb& origen) {
    escribir_log("sugerencia_configuracion: pedida por la ventana");
    if (auto servidor = leer_servidor(app)) {
        const auto activo = autoinicio_activo();
        return {activo && *activo, std::move(servidor)};
    }
    SugerenciaConfiguracion s{true, origen.leer()};
    if (!s.servidor) s.servidor = desde_origen_txt(app);
    if (!s.servidor) s.servidor = desde_marcas_de_descarga();
    return s;
}

// Uses the process's origen_web, and the suggestion converts straight into the expected's value.
std::expected<SugerenciaConfiguracion, std::string> sugerencia_configuracion_cmd(Aplicacion& app) {
    return sugerencia_configuracion(app);
}

}  // namespace quendra
