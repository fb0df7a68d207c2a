/*
 * Writes and reads the per-label window records, decides which labels are tracked, merges fresh
 * captures bit by bit, and turns a saved record into a restore plan against the current monitors.
 * Reading is all or nothing per entry: every field must be present with the right JSON type and
 * within int range, and the size must be positive. Otherwise that entry is dropped while the
 * others are kept.
 */
#include "app/ventanas/estado_ventanas.h"

#include <array>
#include <climits>
#include <cmath>

#include <nlohmann/json.hpp>

#include "registros/escritor.h"

namespace quendra {

bool ventana_con_estado(std::string_view etiqueta) {
    // Labels are matched exactly. An empty label is not tracked either.
    static constexpr std::array<std::string_view, 5> excluidas{"configuracion", "subir", "aviso", "vista-previa",
                                                                 "chat"};
    for (auto e : excluidas) {
        if (e == etiqueta) return false;
    }
    return !etiqueta.empty();
}

bool restaurar_al_crear(std::string_view etiqueta) { return ventana_con_estado(etiqueta) && etiqueta != "main"; }

std::string escribir_estados(const EstadosVentanas& estados) {
    std::string s;
    ObjetoJson todo(s);
    for (const auto& [etiqueta, e] : estados) {
        // Each record is nested as an object under its label. Iterating the std::map writes the
        // labels in sorted order.
        todo.clave(etiqueta);
        ObjetoJson o(s);
        o.campo("x", e.x).campo("y", e.y).campo("ancho", e.ancho).campo("alto", e.alto);
        o.campo("maximizada", e.maximizada).campo("visible", e.visible).campo("decoraciones", e.decoraciones);
        o.campo("pantalla_completa", e.pantalla_completa);
        o.cerrar();
    }
    todo.cerrar();
    return s;
}

EstadosVentanas leer_estados(std::string_view texto) {
    EstadosVentanas r;
    const auto j = nlohmann::json::parse(texto, nullptr, /*allow_exceptions=*/false);
    // A parse failure yields a discarded value, which is not an object, so a broken file gives an
    // empty map.
    if (!j.is_object()) return r;
    for (const auto& [etiqueta, v] : j.items()) {
        if (!v.is_object()) continue;
        auto entero = [&v](const char* clave, int& destino) {
            const auto c = v.find(clave);
            if (c == v.end() || !c->is_number_integer()) return false;
            const auto n = c->get<std::int64_t>();
            // A value outside int, such as 3000000000, fails the check and drops the whole entry
            // rather than wrapping.
            if (n < INT_MIN || n > INT_MAX) return false;
            destino = static_cast<int>(n);
            return true;
        };
        auto logico = [&v](const char* clave, bool& destino) {
            const auto c = v.find(clave);
            if (c == v.end() || !c->is_boolean()) return false;
            destino = c->get<bool>();
            return true;
        };
        EstadoVentana e;
        // The chain stops at the first missing or mistyped field. A record whose ancho or alto is
        // 0 is also dropped.
        if (entero("x", e.x) && entero("y", e.y) && entero("ancho", e.ancho) && entero("alto", e.alto) &&
            logico("maximizada", e.maximizada) && logico("visible", e.visible) &&
            logico("decoraciones", e.decoraciones) && logico("pantalla_completa", e.pantalla_completa) &&
            e.ancho > 0 && e.alto > 0) {
            r.emplace(etiqueta, e);
        }
    }
    return r;
}

EstadoVentana mezclar_estado(const EstadoVentana& previo, const EstadoVentana& nuevo, std::uint32_t banderas) {
    // Fields whose bit is clear keep the previous value: with banderas = tamano (1), only ancho
    // and alto change.
    EstadoVentana r = previo;
    if (banderas & bandera_estado::posicion) {
        r.x = nuevo.x;
        r.y = nuevo.y;
    }
    if (banderas & bandera_estado::tamano) {
        r.ancho = nuevo.ancho;
        r.alto = nuevo.alto;
    }
    if (banderas & bandera_estado::maximizada) r.maximizada = nuevo.maximizada;
    if (banderas & bandera_estado::visible) r.visible = nuevo.visible;
    if (banderas & bandera_estado::decoraciones) r.decoraciones = nuevo.decoraciones;
    if (banderas & bandera_estado::pantalla_completa) r.pantalla_completa = nuevo.pantalla_completa;
    return r;
}

RestauracionVentana plan_restauracion(const EstadoVentana& estado, const std::vector<MonitorFisico>& monitores,
                                      bool redimensionable) {
    RestauracionVentana r;
    r.maximizar = redimensionable && estado.maximizada;
    r.pantalla_completa = redimensionable && estado.pantalla_completa;
    r.poner_marco = estado.decoraciones;
    // The saved position is kept only when monitor_de_agarre returns a monitor for it. Otherwise
    // the window is placed by the system, and its size is fitted to the primary monitor instead.
    const auto agarre = monitor_de_agarre(estado.x, estado.y, monitores);
    if (agarre) r.posicion = std::pair{estado.x, estado.y};
    const auto destino = agarre ? agarre : monitor_principal_de(monitores);
    if (redimensionable && destino && estado.ancho > 0 && estado.alto > 0) {
        // A zero, negative or non-finite scale falls back to 1, so that the minimums and the
        // logical conversion stay defined.
        const double escala = destino->escala > 0 && std::isfinite(destino->escala) ? destino->escala : 1.0;
        // The minimums are passed in physical pixels: at scale 1.5 they become 480 x 360.
        const auto [ancho, alto] = tamano_en_monitor(estado.ancho, estado.alto, *destino,
                                                     std::llround(kAnchoMinimoRestaurado * escala),
                                                     std::llround(kAltoMinimoRestaurado * escala));
        // The fitted physical size becomes logical pixels at the destination's scale, which is the
        // unit the tamano field holds.
        r.tamano = std::pair{a_logicos(ancho, escala), a_logicos(alto, escala)};
    }
    return r;
}

}  // namespace quendra
