#include "acciones/configuracion/configuracion.h"

#include <nlohmann/json.hpp>

#include "plataforma/autoinicio.h"
#include "plataforma/ficheros.h"
#include "registros/escritor.h"
#include "util/arranque_log.h"

namespace quendra {

namespace {

bool es_http(const Direccion& d) { return d.esquema == "http" || d.esquema == "https"; }

bool es_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Percent-encodes every byte of `s` that RFC 3986 does not allow bare in the component: besides
// letters, digits and "-._~!$&'()*+,;=", the component's own `extra` characters; an escape
// "%" + two hex digits stays.
std::string estricto(std::string_view s, std::string_view extra) {
    static constexpr char hex[] = "0123456789ABCDEF";
    static constexpr std::string_view libres = "-._~!$&'()*+,;=";
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool escape = c == '%' && i + 2 < s.size() && es_hex(s[i + 1]) && es_hex(s[i + 2]);
        const bool libre = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           libres.find(static_cast<char>(c)) != std::string_view::npos ||
                           extra.find(static_cast<char>(c)) != std::string_view::npos;
        if (escape || libre) {
            r.push_back(static_cast<char>(c));
        } else {
            r.push_back('%');
            r.push_back(hex[c >> 4]);
            r.push_back(hex[c & 0xF]);
        }
    }
    return r;
}

}  // namespace

std::string direccion_ejemplo() { return std::string("https://docs.") + QUENDRA_DOMINIO + "/core"; }

std::string texto_url_no_valida() { return "Escribe una URL válida (ej. " + direccion_ejemplo() + ")"; }

bool es_host_local(std::string_view host) { return host == "localhost" || host == "127.0.0.1"; }

std::string serializar_direccion(const Direccion& d) {
    std::string s = d.esquema + ":";
    if (d.con_autoridad) {
        s += "//";
        if (!d.usuario.empty() || !d.clave.empty()) {
            s += d.usuario;
            if (!d.clave.empty()) s += ":" + d.clave;
            s += "@";
        }
        s += d.host;
        if (!d.puerto.empty()) s += ":" + d.puerto;
    } else if (d.ruta.starts_with("//")) {
        s += "/.";  // keeps a path that begins with "//" from reading as an authority
    }
    s += d.ruta;
    if (!d.consulta.empty()) s += "?" + d.consulta;
    if (!d.fragmento.empty()) s += "#" + d.fragmento;
    return s;
}

std::string serializar_direccion_estricta(const Direccion& d) {
    Direccion e = d;
    e.usuario = estricto(d.usuario, "");
    e.clave = estricto(d.clave, "");
    e.ruta = estricto(d.ruta, ":@/");
    e.consulta = estricto(d.consulta, ":@/?");
    e.fragmento = estricto(d.fragmento, ":@/?");
    return serializar_direccion(e);
}

std::expected<std::filesystem::path, std::string> ruta_config(const Aplicacion& app) {
    const auto carpeta = app.carpeta_aplicacion();
    if (carpeta.empty()) return std::unexpected("no se pudo determinar la carpeta de la aplicación");
    std::error_code ec;
    std::filesystem::create_directories(carpeta, ec);
    if (ec) return std::unexpected("no se pudo crear " + carpeta.string() + ": " + ec.message());
    return carpeta / "config.json";
}

std::optional<std::string> leer_servidor(const Aplicacion& app) {
    const auto ruta = ruta_config(app);
    if (!ruta) return std::nullopt;
    const auto texto = leer_fichero_pequeno(*ruta);
    if (!texto) return std::nullopt;
    const auto json = nlohmann::json::parse(*texto, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto it = json.find("servidor");
    if (it == json.end() || !it->is_string()) return std::nullopt;
    auto servidor = it->get<std::string>();
    if (servidor.empty()) return std::nullopt;
    // A value that is not an http(s) address with a host names no server: the configuration window
    // then opens as on a first start, instead of a main window that can never load.
    const auto d = analizar_direccion(servidor);
    if (!d || !es_http(*d) || d->host.empty() || es_host_local(d->host)) return std::nullopt;
    return servidor;
}

std::optional<std::string> servidor_para_ventana(const Aplicacion& app) {
    auto servidor = leer_servidor(app);
    const PasosVentanaConfiguracion* pasos = app.pasos_configuracion();
    if (servidor && pasos && pasos->ventana_admite && !pasos->ventana_admite(*servidor)) return std::nullopt;
    return servidor;
}

std::expected<std::optional<std::string>, std::string> leer_configuracion_cmd(Aplicacion& app) {
    return leer_servidor(app);
}

void aplicar_autoinicio(bool activar, const std::function<void(bool)>& marcar_autoinicio) {
    (void)(activar ? activar_autoinicio() : desactivar_autoinicio());
    if (!marcar_autoinicio) return;
    const auto activo = autoinicio_activo();
    marcar_autoinicio(activo ? *activo : activar);
}

std::expected<void, std::string> guardar_configuracion(Aplicacion& app, const std::string& servidor,
                                                       std::optional<bool> autoinicio,
                                                       const PasosVentanaConfiguracion& pasos) {
    escribir_log("guardar_configuracion: recibido");
    const auto d = analizar_direccion(servidor);
    if (!d) return std::unexpected(texto_url_no_valida());
    if (!es_http(*d)) return std::unexpected(std::string(kTextoEsquemaNoValido));
    // leer_servidor counts such a host as no server: saved, it would be refused at every start.
    if (es_host_local(d->host)) return std::unexpected(std::string(kTextoServidorLocal));
    // Stored in the form the main window loads, and refused when even that form is not one it can
    // load (a host it does not take): a saved address must never keep the application from starting.
    const std::string url = serializar_direccion_estricta(*d);
    if (pasos.ventana_admite && !pasos.ventana_admite(url)) return std::unexpected(texto_url_no_valida());
    const auto ruta = ruta_config(app);
    if (!ruta) return std::unexpected(ruta.error());

    std::string contenido;
    ObjetoJson o(contenido);
    o.campo("servidor", url);
    o.cerrar();
    if (auto escrito = escribir_fichero_atomico(*ruta, contenido); !escrito) return std::unexpected(escrito.error());
    escribir_log("guardar_configuracion: config.json escrito");

    if (autoinicio) {
        aplicar_autoinicio(*autoinicio, pasos.marcar_autoinicio);
        escribir_log("guardar_configuracion: autoinicio aplicado");
    }
    if (const auto carpeta = app.carpeta_aplicacion(); !carpeta.empty()) {
        std::error_code ec;
        std::filesystem::remove(carpeta / "origen.txt", ec);
    }

    // The windows belong to the main thread; the page gets its answer without waiting for them.
    if (!pasos.abrir_principal_tras_configurar) {
        return std::unexpected("la ventana principal no se puede abrir desde aquí");
    }
    auto abrir = pasos.abrir_principal_tras_configurar;
    if (!app.en_hilo_principal([abrir, url] { abrir(url); })) {
        return std::unexpected("la aplicación se está cerrando: no se pudo abrir la ventana principal");
    }
    return {};
}

bool terminar_al_cerrar_configuracion(bool existe_principal, const std::optional<std::string>& servidor) {
    return !existe_principal && !servidor;
}

bool terminar_al_cerrar_configuracion(const Aplicacion& app, bool existe_principal) {
    // A main window settles it without reading the file.
    return !existe_principal && terminar_al_cerrar_configuracion(false, servidor_para_ventana(app));
}

}  // namespace quendra
