/*
 * Keeps the automatic signing settings: a small record holding the on switch, the certificate path
 * and its alias, stored in the application folder, with the password kept apart in the credential
 * store. Reads and writes of the record go through `ruta_config_auto`, and any read failure falls
 * back to the default, switched-off record. Setting up lists the certificate's aliases with
 * AutoFirma on the blocking pool, then stores the password, then writes the record. The commands
 * that touch the store answer through `fin` on the store's thread, but early refusals answer at
 * once on the caller's thread.
 */
#include "acciones/autofirma/automatico.h"

#include <memory>

#include "acciones/subir/selectores.h"
#include "acciones/subir/ventana.h"
#include "plataforma/credenciales.h"
#include "plataforma/ficheros.h"
#include "registros/escritor.h"
#include "registros/lector.h"
#include "util/ocupado.h"
#include "util/texto.h"

namespace quendra {

namespace {

constexpr std::string_view kSinCarpeta = "sin carpeta de datos";
constexpr std::string_view kElige = "Elige el fichero del certificado y escribe su contraseña";
constexpr std::string_view kClaveMala = "La contraseña no es correcta o el fichero no es un certificado válido";
constexpr std::string_view kNoGuardada =
    "No se pudo guardar la contraseña en el Administrador de credenciales de Windows";

// An empty path is refused before the filesystem is asked, and a failing check counts as "not a
// file".
bool es_fichero(const std::string& ruta) {
    std::error_code ec;
    return !ruta.empty() && std::filesystem::is_regular_file(ruta, ec);
}

// Only the last component is shown, so the page gets "cert.pfx" and never the folders around it.
std::string nombre_de_ruta(const std::string& ruta) {
    return utf8_reparado(std::filesystem::path(ruta).filename().string());
}

}  // namespace

// An empty application folder means there is nowhere to keep the record; callers then report
// `kSinCarpeta` or use the default record.
std::optional<std::filesystem::path> ruta_config_auto(const Aplicacion& app) {
    const auto carpeta = app.carpeta_aplicacion();
    if (carpeta.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(carpeta, ec);  // a failure shows in the read or write
    return carpeta / "firma_auto.json";
}

// A missing folder, a missing or unreadable file and text that does not parse as the record all
// give the same default.
ConfigAuto leer_config_auto(const Aplicacion& app) {
    const auto ruta = ruta_config_auto(app);
    if (!ruta) return {};
    const auto texto = leer_fichero_pequeno(*ruta);
    if (!texto) return {};
    auto config = leer_registro_de_texto<ConfigAuto>(*texto);
    return config ? *config : ConfigAuto{};
}

std::expected<void, std::string> guardar_config_auto(const Aplicacion& app, const ConfigAuto& config) {
    const auto ruta = ruta_config_auto(app);
    if (!ruta) return std::unexpected(std::string(kSinCarpeta));
    return escribir_fichero_atomico(*ruta, a_json(config));
}

// Lines are cut at '\n' with one trailing '\r' dropped, and blank lines are skipped. For example
// "\r\n  mi alias \r\notro" gives "" and then "mi alias". A last line without a '\n' is still
// tried before the loop stops.
std::string alias_de_listado(std::string_view texto) {
    while (!texto.empty()) {
        const auto fin = texto.find('\n');
        auto linea = texto.substr(0, fin);
        if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
        if (auto alias = recortar_espacios(utf8_reparado(linea)); !alias.empty()) return alias;
        if (fin == std::string_view::npos) break;
        texto.remove_prefix(fin + 1);
    }
    return {};
}

std::expected<std::string, std::string> listar_alias_certificado(const std::filesystem::path& programa,
                                                                 const std::string& ruta, const std::string& clave,
                                                                 std::stop_token parada) {
    // The password travels as a program argument next to "-password", which is why the listing's
    // text is never shown to the page.
    return ejecutar_autofirma(programa, {"listaliases", "-store", "pkcs12:" + ruta, "-password", clave},
                              std::move(parada));
}

void leer_clave_firma(std::function<void(std::optional<std::string>)> fin) {
    leer_credencial_almacen(kServicioClaveFirma, kUsuarioClaveFirma,
                            [fin = std::move(fin)](std::expected<std::string, ErrorCredencial> r) {
                                // A store error and a stored empty string both count as "no
                                // password".
                                if (!r || r->empty()) return fin(std::nullopt);
                                fin(std::move(*r));
                            });
}

void config_auto_con_clave(const Aplicacion& app, std::function<void(std::optional<CertificadoGuardado>)> fin) {
    auto config = leer_config_auto(app);
    // These checks answer at once, without reaching the credential store.
    if (!config.activo || config.ruta.empty() || config.alias.empty() || !es_fichero(config.ruta)) {
        return fin(std::nullopt);
    }
    leer_clave_firma([config = std::move(config), fin = std::move(fin)](std::optional<std::string> clave) {
        if (!clave) return fin(std::nullopt);
        fin(CertificadoGuardado{config.ruta, config.alias, std::move(*clave)});
    });
}

void firma_auto_estado(Aplicacion& app, FinAuto<EstadoFirmaAuto> fin) {
    const auto config = leer_config_auto(app);
    // The file name is filled even when the mode is not set up, so the page can show which
    // certificate is named; an empty path gives "".
    EstadoFirmaAuto estado{false, false, nombre_de_ruta(config.ruta)};
    if (config.ruta.empty() || config.alias.empty() || !es_fichero(config.ruta)) return fin(estado);
    leer_clave_firma([estado, activo = config.activo, fin = std::move(fin)](std::optional<std::string> clave) mutable {
        estado.configurado = clave.has_value();
        // The mode counts as on only when a password is really stored, whatever the record says.
        estado.activo = estado.configurado && activo;
        fin(estado);
    });
}

// Only the switch changes, and the path and alias are kept. With no record, a default one with
// just the switch set is written, which `config_auto_con_clave` still refuses for its empty path.
std::expected<void, std::string> firma_auto_activar(Aplicacion& app, bool activo) {
    auto config = leer_config_auto(app);
    config.activo = activo;
    return guardar_config_auto(app, config);
}

void firma_auto_quitar(Aplicacion& app, FinAuto<void> fin) {
    // Without a folder nothing would be recorded as removed: the password stays too.
    if (!ruta_config_auto(app)) return fin(std::unexpected(std::string(kSinCarpeta)));
    // The store's answer is ignored, so the record is reset to the default whether or not a
    // password was there. `app` is captured by reference and must outlive this answer.
    borrar_credencial_almacen(kServicioClaveFirma, kUsuarioClaveFirma,
                              [&app, fin = std::move(fin)](std::expected<void, ErrorCredencial>) {
                                  fin(guardar_config_auto(app, ConfigAuto{}));
                              });
}

void firma_auto_guardar(Aplicacion& app, std::string ruta, std::string clave, FinAuto<std::string> fin) {
    if (ruta.empty() || clave.empty() || !es_fichero(ruta)) return fin(std::unexpected(std::string(kElige)));
    auto programa = buscar_autofirma();
    if (!programa) return fin(std::unexpected(std::string("AutoFirma no esta instalado")));
    // The listing runs on the blocking pool; the store's answer comes on its own thread.
    app.lanzar_bloqueante([&app, programa = std::move(*programa), ruta = std::move(ruta), clave = std::move(clave),
                           fin = std::move(fin), parada = app.al_cerrar()]() mutable {
        // `parada` ends the listing when the application closes.
        const auto listado = listar_alias_certificado(programa, ruta, clave, parada);
        // A listing that failed and one with no alias both give "" and end in `kClaveMala`.
        const std::string alias = listado ? alias_de_listado(*listado) : std::string();
        // The program's text may quote what it was given: it is not shown.
        if (alias.empty()) return fin(std::unexpected(std::string(kClaveMala)));
        // The record is written only after the password is stored, so an "on" record never points
        // at a password that was not saved.
        guardar_credencial_almacen(
            kServicioClaveFirma, kUsuarioClaveFirma, clave,
            [&app, ruta, alias, fin = std::move(fin)](std::expected<void, ErrorCredencial> r) {
                if (!r) return fin(std::unexpected(std::string(kNoGuardada)));
                if (auto g = guardar_config_auto(app, ConfigAuto{true, ruta, alias}); !g) {
                    return fin(std::unexpected(g.error()));
                }
                fin(nombre_de_ruta(ruta));
            });
    });
}

void firma_auto_elegir(Aplicacion& app, FinAuto<std::optional<std::string>> fin) {
    const auto pasos = app.pasos_subir();
    // Without windows or a filtered picker, the answer is "none", just as when the person closes
    // the picker.
    if (!pasos || !pasos->elegir_fichero_filtrado) return fin(std::optional<std::string>());
    const auto abrir = [pasos](AlElegir al_elegir) {
        pasos->elegir_fichero_filtrado(kFiltroCertificados, std::move(al_elegir));
    };
    // The callback's own copy of `fin` answers; the refusal answers through the one kept here.
    const bool abierto = abrir_selector_acotado(abrir, [fin](std::optional<std::filesystem::path> ruta) {
        if (!ruta) return fin(std::optional<std::string>());
        fin(std::optional<std::string>(utf8_reparado(ruta->string())));
    });
    if (!abierto) fin(std::unexpected(std::string(kOcupadoEnEspera)));
}

}  // namespace quendra
