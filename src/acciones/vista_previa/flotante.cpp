/*
 * Builds a floating window's page address from the configured server, reads and writes its
 * geometry record in the application folder, and turns that record into a creation size and a
 * placement. The operations then drive VentanasFlotantes on the main thread: opening reads the
 * record, creates the window at a size fitted to a monitor, places it and shows it; closing and
 * saving write the live geometry back over the record. The record is read again before each save
 * and pin change, so each writer keeps the fields it does not touch. The two task entry points
 * queue this work through en_principal.
 */
#include "acciones/vista_previa/flotante.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <tuple>

#include "acciones/configuracion/configuracion.h"
#include "contexto/direccion.h"
#include "plataforma/ficheros.h"
#include "registros/escritor.h"
#include "registros/lector.h"
#include "util/arranque_log.h"

namespace quendra {

// Errors come from the missing server or from analizar_direccion. Example: a server whose path is
// /app/core and which has a query gets the path cut after its last slash, /app/, giving
// /app/vista-ventana.html with the query dropped; a path without any slash becomes /<pagina>.
std::expected<std::string, std::string> direccion_pagina_flotante(const std::optional<std::string>& servidor,
                                                                 std::string_view pagina) {
    if (!servidor) return std::unexpected(std::string(kTextoSinServidor));
    auto d = analizar_direccion(*servidor);
    if (!d) return std::unexpected(d.error());
    // The page lies beside the server's own page: /core gives /<pagina>, /app/ gives /app/<pagina>.
    const auto barra = d->ruta.rfind('/');
    d->ruta = (barra == std::string::npos ? std::string("/") : d->ruta.substr(0, barra + 1)) + std::string(pagina);
    d->consulta.clear();
    d->fragmento.clear();
    return serializar_direccion_estricta(*d);
}

// None when the application folder is unknown (empty), so reading then gives the default record
// and writing does nothing.
std::optional<std::filesystem::path> ruta_geometria(const Aplicacion& app, const ParametrosFlotante& p) {
    const auto carpeta = app.carpeta_aplicacion();
    if (carpeta.empty()) return std::nullopt;
    return carpeta / std::string(p.fichero);
}

Estado leer_geometria(const Aplicacion& app, const ParametrosFlotante& p) {
    const auto ruta = ruta_geometria(app, p);
    if (!ruta) return {};
    const auto texto = leer_fichero_pequeno(*ruta);
    if (!texto) return {};
    auto estado = leer_registro_de_texto<Estado>(*texto);
    return estado ? *estado : Estado{};
}

void escribir_geometria(const Aplicacion& app, const ParametrosFlotante& p, const Estado& estado) {
    const auto ruta = ruta_geometria(app, p);
    if (!ruta) return;
    // create_directories with an error code does not throw; its failure only shows as the write
    // failing, whose result is dropped too.
    std::error_code ec;
    std::filesystem::create_directories(ruta->parent_path(), ec);
    (void)escribir_fichero_atomico(*ruta, a_json(estado));
}

std::optional<Colocacion> colocacion(const Estado& estado, const std::vector<MonitorFisico>& monitores,
                                     const ParametrosFlotante& p) {
    // A record without a position leaves the window wherever the system puts it.
    if (!estado.x || !estado.y) return std::nullopt;
    // Placed only where the user can still grab it by its title bar.
    const auto m = monitor_de_agarre(*estado.x, *estado.y, monitores);
    if (!m) return std::nullopt;
    Colocacion c;
    c.posicion = {*estado.x, *estado.y};
    c.escala = m->escala;
    c.maximizar = estado.maximizada;
    // The saved size is physical; it is applied only when both sides are known, passed to
    // tamano_en_monitor with the minimums.
    if (estado.ancho && estado.alto) c.tamano = tamano_en_monitor(*estado.ancho, *estado.alto, *m, p.ancho_minimo, p.alto_minimo);
    return c;
}

std::pair<int, int> tamano_al_crear(const Estado& estado, const std::vector<MonitorFisico>& monitores,
                                    const ParametrosFlotante& p) {
    // The monitor it lands on: the one that holds its title bar when it is placed, else the one the
    // system puts a new window on, the primary as a rule.
    std::optional<MonitorFisico> m;
    if (estado.x && estado.y) m = monitor_de_agarre(*estado.x, *estado.y, monitores);
    if (!m) m = monitor_principal_de(monitores);
    // Without any monitor known, nothing larger than the window's own default.
    const MonitorFisico destino = m ? MonitorFisico{0, 0, a_logicos(m->ancho, m->escala), a_logicos(m->alto, m->escala)}
                                    : MonitorFisico{0, 0, static_cast<int>(p.ancho), static_cast<int>(p.alto)};
    // Taken as logical pixels, as the window is built; a placed window gets its physical size below.
    return tamano_en_monitor(estado.ancho.value_or(p.ancho), estado.alto.value_or(p.alto), destino, p.ancho_minimo,
                             p.alto_minimo);
}

std::optional<Estado> geometria_a_guardar(const Estado& previo, const ConsultaVentana& consulta) {
    // A minimised window gives nothing, so the file keeps its last normal or maximised geometry.
    if (consulta.minimizada.value_or(false)) return std::nullopt;
    Estado r = previo;
    // An unknown maximised state counts as not maximised.
    r.maximizada = consulta.maximizada.value_or(false);
    if (r.maximizada) {
        // The size stays the one the window had before it was maximised.
        if (consulta.monitor) {
            // Example: a monitor at (1920, 0) stores x 2000, y 80, inside that monitor's top left
            // corner, so the next opening finds it there; without a known monitor, x and y stay as
            // they were.
            r.x = consulta.monitor->x + 80;
            r.y = consulta.monitor->y + 80;
        }
    } else if (consulta.posicion && consulta.tamano) {
        r.x = consulta.posicion->first;
        r.y = consulta.posicion->second;
        // Negative sizes become 0 before the unsigned cast; when position or size is unknown, only
        // the maximised flag changes, to false.
        r.ancho = static_cast<std::uint32_t>(std::max(0, consulta.tamano->first));
        r.alto = static_cast<std::uint32_t>(std::max(0, consulta.tamano->second));
    }
    return r;
}

std::expected<void, std::string> crear_ventana_flotante(const Aplicacion& app, const ParametrosFlotante& p,
                                                        const VentanasFlotantes& v, std::function<void()> al_cerrar) {
    // The address comes first, so a missing or bad server fails before any window exists.
    const auto url = direccion_pagina_flotante(leer_servidor(app), p.pagina);
    if (!url) return std::unexpected(url.error());
    const Estado estado = leer_geometria(app, p);
    // The monitors first: the window is never built larger than the monitor it will show on.
    const auto monitores = v.monitores();
    CreacionFlotante c;
    c.etiqueta = std::string(p.etiqueta);
    c.url = *url;
    c.titulo = std::string(p.titulo);
    std::tie(c.ancho, c.alto) = tamano_al_crear(estado, monitores, p);
    c.ancho_minimo = static_cast<int>(p.ancho_minimo);
    c.alto_minimo = static_cast<int>(p.alto_minimo);
    // The remembered pin is applied at creation, so a pinned window opens on top.
    c.encima = estado.pin;
    c.script = std::string(p.script);
    // On failure nothing is placed or shown and no close handler is set.
    if (auto r = v.crear(c); !r) return std::unexpected(r.error());

    if (const auto plan = colocacion(estado, monitores, p)) {
        if (plan->tamano) {
            // The placed size is physical while redimensionar takes logical pixels, so it is
            // converted with the scale of the monitor that holds the window.
            v.redimensionar(p.etiqueta, a_logicos(plan->tamano->first, plan->escala),
                            a_logicos(plan->tamano->second, plan->escala));
        }
        v.mover(p.etiqueta, plan->posicion.first, plan->posicion.second);
        if (plan->maximizar) v.maximizar(p.etiqueta);
    }
    // The window is built hidden and shown only after placement, so it first appears where it
    // belongs.
    v.mostrar(p.etiqueta);
    // Registered last, only after creation has succeeded.
    v.al_cerrar(p.etiqueta, std::move(al_cerrar));
    return {};
}

void guardar_geometria_flotante(const Aplicacion& app, const ParametrosFlotante& p, const VentanasFlotantes& v) {
    if (!v.existe(p.etiqueta)) return;
    ConsultaVentana consulta;
    consulta.minimizada = v.minimizada(p.etiqueta);
    // Nothing more is queried for a minimised window, since nothing would be saved.
    if (consulta.minimizada.value_or(false)) return;
    consulta.maximizada = v.maximizada(p.etiqueta);
    if (consulta.maximizada.value_or(false)) {
        // A maximised window's position and size are not read: only its monitor is used.
        consulta.monitor = v.monitor_actual(p.etiqueta);
    } else {
        consulta.posicion = v.posicion(p.etiqueta);
        consulta.tamano = v.tamano(p.etiqueta);
    }
    // The record is read again so the fields the query leaves alone, such as the pin and, while
    // maximised, the size, are kept.
    if (const auto estado = geometria_a_guardar(leer_geometria(app, p), consulta)) escribir_geometria(app, p, *estado);
}

std::expected<void, std::string> abrir_ventana_flotante(const Aplicacion& app, const ParametrosFlotante& p,
                                                        const VentanasFlotantes& v, std::function<void()> al_cerrar) {
    const std::string prefijo(p.prefijo_log);
    escribir_log(prefijo + ": abrir");
    // For an existing window the al_cerrar given here is dropped; the handler set at its creation
    // stays.
    if (v.existe(p.etiqueta)) {
        // Brought forward as it is: the remembered geometry is not applied again.
        v.mostrar(p.etiqueta);
        v.desminimizar(p.etiqueta);
        v.enfocar(p.etiqueta);
        return {};
    }
    if (auto r = crear_ventana_flotante(app, p, v, std::move(al_cerrar)); !r) {
        escribir_log(prefijo + ": no se pudo crear la ventana: " + r.error());
        return r;
    }
    if (p.anotar_creada) escribir_log(prefijo + ": ventana creada");
    return {};
}

void cerrar_ventana_flotante(const Aplicacion& app, const ParametrosFlotante& p, const VentanasFlotantes& v) {
    // Nothing is saved when no window exists, so the file keeps its record.
    if (!v.existe(p.etiqueta)) return;
    guardar_geometria_flotante(app, p, v);
    // Saved before destruction because the geometry queries need the live window; destruir skips
    // the user's-close handler, so callers announce the close themselves.
    v.destruir(p.etiqueta);
}

std::expected<void, std::string> fijar_pin_flotante(const Aplicacion& app, const ParametrosFlotante& p,
                                                    const VentanasFlotantes* v, bool encima) {
    // The whole record is read and written back so the geometry survives a pin change; it is
    // written even without a window, so the pin applies at the next creation.
    Estado estado = leer_geometria(app, p);
    estado.pin = encima;
    escribir_geometria(app, p, estado);
    // Only the live window's failure is reported; a failed file write is not.
    if (v == nullptr || !v->existe(p.etiqueta)) return {};
    return v->fijar_encima(p.etiqueta, encima);
}

EstadoVentanaFlotante estado_ventana_flotante(const Aplicacion& app, const ParametrosFlotante& p,
                                              const VentanasFlotantes* v) {
    // The pin comes from the file, not from the live window.
    return {v != nullptr && v->existe(p.etiqueta), leer_geometria(app, p).pin};
}

void abrir_flotante_en_principal(Aplicacion& app, const ParametrosFlotante& p, void (*al_cerrar)(Aplicacion&),
                                 FinVentana fin) {
    // Also the answer when the main thread is gone, so opening then always reports an error.
    static const std::string sin_ventanas = "esta aplicacion no tiene ventanas";
    en_principal<std::expected<void, std::string>>(
        app,
        [&app, &p, al_cerrar]() -> std::expected<void, std::string> {
            const auto v = app.ventanas_flotantes();
            if (!v) return std::unexpected(sin_ventanas);
            // The function pointer is wrapped so it receives app when the user closes the window.
            return abrir_ventana_flotante(app, p, *v, [&app, al_cerrar] { al_cerrar(app); });
        },
        std::move(fin), std::unexpected(sin_ventanas));
}

void cerrar_flotante_en_principal(Aplicacion& app, const ParametrosFlotante& p, FinVentana fin) {
    // Closing answers success even without windows or a main thread: there is then nothing to
    // close.
    en_principal<std::expected<void, std::string>>(
        app,
        [&app, &p]() -> std::expected<void, std::string> {
            if (const auto v = app.ventanas_flotantes()) cerrar_ventana_flotante(app, p, *v);
            return {};
        },
        std::move(fin), std::expected<void, std::string>{});
}

}  // namespace quendra
