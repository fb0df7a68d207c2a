/*
 * Produces the strings behind a confirmation window: the form-encoded query, the numbered label
 * and event, and the strict reading of the page's JSON answer and how it maps to a result.
 */
#include "app/ventanas/consulta_confirmar.h"

#include <nlohmann/json.hpp>

namespace quendra {

std::string codificar_formulario(const std::vector<std::pair<std::string, std::string>>& pares) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto anadir = [](std::string& s, std::string_view v) {
        for (unsigned char c : v) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_') {
                s.push_back(static_cast<char>(c));
            } else if (c == ' ') {
                s.push_back('+');
            } else {
                s.push_back('%');
                // The high nibble comes first, then the low one: "&" (0x26) becomes %26, and a
                // non-ASCII byte such as 0xC3 becomes %C3.
                s.push_back(kHex[c >> 4]);
                s.push_back(kHex[c & 0x0F]);
            }
        }
    };
    std::string r;
    for (const auto& [nombre, valor] : pares) {
        // The separator goes before every pair but the first, so an empty list gives an empty
        // string.
        if (!r.empty()) r.push_back('&');
        anadir(r, nombre);
        r.push_back('=');
        anadir(r, valor);
    }
    return r;
}

std::string etiqueta_confirmar(std::uint64_t n) { return "confirmar-" + std::to_string(n); }
std::string evento_confirmar(std::uint64_t n) { return "confirmar-respuesta-" + std::to_string(n); }

std::string pagina_confirmar(std::uint64_t n, std::string_view titulo, std::string_view texto, std::string_view si,
                             const std::optional<std::string>& no) {
    std::vector<std::pair<std::string, std::string>> pares{{"evento", evento_confirmar(n)},
                                                          {"titulo", std::string(titulo)},
                                                          {"texto", std::string(texto)},
                                                          {"si", std::string(si)}};
    // Without `no` the key is absent from the query altogether, not sent empty.
    if (no) pares.emplace_back("no", *no);
    return "confirmar.html?" + codificar_formulario(pares);
}

bool leer_acepta(std::string_view carga_json) {
    // Parsed without exceptions, so broken text comes back discarded and counts as false. A string
    // "true" or the number 1 also gives false.
    const auto v = nlohmann::json::parse(carga_json, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return false;
    const auto it = v.find("acepta");
    return it != v.end() && it->is_boolean() && it->get<bool>();
}

bool resultado_confirmar(std::optional<bool> respuesta, bool dos_botones) {
    // Trace: an answer of true gives true. False, or no answer, gives false with two buttons and
    // true with one.
    if (respuesta.value_or(false)) return true;
    return !dos_botones;
}

}  // namespace quendra
