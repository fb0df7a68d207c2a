/*
 * Decodes query strings as form data. pares_de_consulta splits on "&" and "=" and passes each key
 * and value through decodificar_formulario, which maps "+" to a blank, resolves %XX escapes and
 * repairs the bytes as UTF-8.
 */
#include "contexto/consulta.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <system_error>
#include <utility>

#include "util/texto.h"

namespace quendra {
namespace {

// The byte of a two-digit hexadecimal escape ("%2F"); none when the digits are not both there.
std::optional<char> escape(std::string_view dos) {
    unsigned valor = 0;
    const auto [fin, error] = std::from_chars(dos.data(), dos.data() + dos.size(), valor, 16);
    // A "%" with fewer than two hex digits after it, such as "%2" at the end or "%G1", yields
    // none, and the caller keeps the "%" literally.
    if (dos.size() != 2 || error != std::errc() || fin != dos.data() + 2) return std::nullopt;
    return static_cast<char>(valor);
}

}  // namespace

std::string decodificar_formulario(std::string_view v) {
    std::string bytes;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        // "+" is handled before escapes, so "%2B" still decodes to a literal "+".
        if (c == '+') {
            bytes.push_back(' ');
        } else if (const auto e = c == '%' ? escape(v.substr(i + 1, 2)) : std::nullopt) {
            bytes.push_back(*e);
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    return utf8_reparado(bytes);
}

std::map<std::string, std::string> pares_de_consulta(std::string_view consulta) {
    std::map<std::string, std::string> r;
    while (!consulta.empty()) {
        const auto amp = consulta.find('&');
        const std::string_view par = consulta.substr(0, amp);
        consulta = amp == std::string_view::npos ? std::string_view() : consulta.substr(amp + 1);
        // Example: "a=1&&b&a=2" gives a → "2" and b → ""; the empty pair is skipped and the later
        // a wins.
        if (par.empty()) continue;
        const auto igual = par.find('=');
        std::string clave = decodificar_formulario(par.substr(0, igual));
        std::string valor = igual == std::string_view::npos ? std::string() : decodificar_formulario(par.substr(igual + 1));
        r.insert_or_assign(std::move(clave), std::move(valor));
    }
    return r;
}

}  // namespace quendra
