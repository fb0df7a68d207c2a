/*
 * Writes and reads the small record of the main window's monitor. A corner is given back only when
 * the record says the window was maximised, and it is then matched exactly against the current
 * monitors' corners. The file lives in the application folder.
 */
#include "app/ventanas/monitor.h"

#include <nlohmann/json.hpp>

#include "registros/escritor.h"

namespace quendra {

std::string escribir_monitor(const MonitorPrincipal& m) {
    std::string s;
    ObjetoJson o(s);
    o.campo("maximizada", m.maximizada).campo("x", m.x).campo("y", m.y);
    o.cerrar();
    return s;
}

std::optional<std::pair<std::int64_t, std::int64_t>> esquina_a_restaurar(std::string_view texto) {
    const auto j = nlohmann::json::parse(texto, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    const auto maximizada = j.find("maximizada");
    // A missing or non-true maximizada returns none before x and y are read, so a record of a
    // window that was not maximised never picks a monitor.
    if (maximizada == j.end() || !maximizada->is_boolean() || !maximizada->get<bool>()) return std::nullopt;
    auto entero = [&j](const char* clave) -> std::optional<std::int64_t> {
        const auto v = j.find(clave);
        if (v == j.end()) return std::nullopt;
        // Unsigned numbers are tested first: above INT64_MAX they give none rather than turning
        // negative.
        if (v->is_number_unsigned()) {
            const auto n = v->get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(n);
        }
        // A float such as 1920.0 fails both tests and gives none.
        if (v->is_number_integer()) return v->get<std::int64_t>();
        return std::nullopt;
    };
    const auto x = entero("x");
    const auto y = entero("y");
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

std::optional<std::size_t> monitor_en_esquina(const std::vector<std::pair<int, int>>& esquinas, std::int64_t x,
                                              std::int64_t y) {
    for (std::size_t i = 0; i < esquinas.size(); ++i) {
        // The comparison is done in 64 bits, so a stored corner outside the int range simply
        // matches nothing.
        if (esquinas[i].first == x && esquinas[i].second == y) return i;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> ruta_monitor(const Aplicacion& app) {
    const auto carpeta = app.carpeta_aplicacion();
    // An empty folder would make the path relative to the working directory, so it gives none
    // instead.
    if (carpeta.empty()) return std::nullopt;
    return carpeta / "monitor.json";
}

}  // namespace quendra
