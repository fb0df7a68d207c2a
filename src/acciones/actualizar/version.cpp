/*
 * Orders versions as semantic versions: first major, minor and patch as numbers, then the
 * prerelease text. `es_mas_nueva` parses both strings and reports true only when the offered
 * version ranks strictly above the running one; a parse error from either string is returned
 * instead.
 */
#include "acciones/actualizar/version.h"

#include <compare>
#include <tuple>

namespace quendra {
namespace {

bool es_numerico(std::string_view id) { return id.find_first_not_of("0123456789") == std::string_view::npos; }

// Numeric identifiers have no leading zeros, so the longer one is the larger one.
int comparar_identificador(std::string_view a, std::string_view b) {
    const bool na = es_numerico(a);
    const bool nb = es_numerico(b);
    // A numeric identifier ranks below a text one: "1" < "alpha".
    if (na != nb) return na ? -1 : 1;
    // "9" against "10": sizes 1 < 2, so -1 without any character comparison.
    if (na && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int comparar_previas(std::string_view a, std::string_view b) {
    // No prerelease ranks higher: "1.0.0" > "1.0.0-rc.1".
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    while (true) {
        const auto pa = a.find('.');
        const auto pb = b.find('.');
        if (const int c = comparar_identificador(a.substr(0, pa), b.substr(0, pb)); c != 0) return c;
        if (pa == std::string_view::npos || pb == std::string_view::npos) {
            // When every shared identifier is equal, the shorter list is lower: "alpha" <
            // "alpha.1".
            return pa == pb ? 0 : (pa == std::string_view::npos ? -1 : 1);
        }
        a.remove_prefix(pa + 1);
        b.remove_prefix(pb + 1);
    }
}

}  // namespace

int comparar_versiones(const VersionSemantica& a, const VersionSemantica& b) {
    const auto c = std::tie(a.mayor, a.menor, a.parche) <=> std::tie(b.mayor, b.menor, b.parche);
    if (c != 0) return c < 0 ? -1 : 1;
    return comparar_previas(a.previa, b.previa);
}

std::expected<bool, std::string> es_mas_nueva(std::string_view ofrecida, std::string_view actual) {
    const auto o = analizar_version(ofrecida);
    if (!o) return std::unexpected(o.error());
    const auto a = analizar_version(actual);
    if (!a) return std::unexpected(a.error());
    return comparar_versiones(*o, *a) > 0;
}

}  // namespace quendra
