/*
 * Builds the name and text filters from two scans over UTF-8 code points. reemplazar turns each
 * rejected code point into one "_", and conservar drops it. Results that may be a whole name pass
 * through sin_puntos_especiales, and results that may keep "/" pass through ruta_relativa_segura.
 * Both scans rely on leer_punto_codigo and anadir_utf8 to step through the input and rebuild it.
 */
#include "util/nombres.h"

#include <array>
#include <cstdlib>
#include <unistd.h>

#include "util/texto.h"

namespace quendra {

namespace {

bool es_reservado(char32_t c) {
    switch (c) {
        case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
            return true;
        default:
            return false;
    }
}

bool es_ascii_alfanumerico(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Replaces each character for which `reemplazar` holds by "_".
template <typename F>
std::string reemplazar(std::string_view t, F reemplazar) {
    std::string r;
    r.reserve(t.size());
    // The index advances by the code point's length, so a multi-byte character gives exactly one
    // "_".
    for (std::size_t i = 0; i < t.size();) {
        const auto p = leer_punto_codigo(t, i);
        if (reemplazar(p.valor)) {
            r.push_back('_');
        } else {
            anadir_utf8(r, p.valor);
        }
        i += p.longitud;
    }
    return r;
}

template <typename F>
std::string conservar(std::string_view t, F conservar) {
    std::string r;
    for (std::size_t i = 0; i < t.size();) {
        const auto p = leer_punto_codigo(t, i);
        if (conservar(p.valor)) anadir_utf8(r, p.valor);
        i += p.longitud;
    }
    return r;
}

// "." and ".." name the folder itself or its parent: as a name (or a path segment) they would
// write outside the intended place, so their dots become "_".
std::string sin_puntos_especiales(std::string nombre) {
    if (nombre == "." || nombre == "..") return std::string(nombre.size(), '_');
    return nombre;
}

// For filters that keep "/": no leading "/" (an absolute path) and no "."/".." segment.
std::string ruta_relativa_segura(const std::string& ruta) {
    std::string r;
    std::size_t i = 0;
    while (i < ruta.size() && ruta[i] == '/') ++i;
    // Using "<=" gives the text after the last "/" its own pass, including an empty one. For
    // example, "//a/../b/" becomes "a/__/b/", and an empty path stays empty.
    while (i <= ruta.size()) {
        const std::size_t fin = std::min(ruta.find('/', i), ruta.size());
        r += sin_puntos_especiales(ruta.substr(i, fin - i));
        if (fin < ruta.size()) r.push_back('/');
        i = fin + 1;
    }
    return r;
}

}  // namespace

std::string limpiar_nombre_equipo(std::string_view t) {
    return conservar(t, [](char32_t c) { return es_ascii_alfanumerico(c) || c == U'-' || c == U'.' || c == U'_'; });
}

std::string nombre_equipo() {
    // The variables are tried in order. One holding invalid UTF-8 is skipped, while one that
    // filters to empty still ends the search.
    for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* valor = std::getenv(variable);
        if (valor != nullptr && es_utf8_valido(valor)) return limpiar_nombre_equipo(valor);
    }
    // On Linux neither variable is usually exported to programs: ask the system.
    std::array<char, 256> nombre{};
    // The array is zeroed and gethostname is given one byte less than its size, so the name stays
    // NUL-terminated even when truncated. If every source fails, the result is empty.
    if (::gethostname(nombre.data(), nombre.size() - 1) == 0) return limpiar_nombre_equipo(nombre.data());
    return {};
}

// Control characters are never let into a file name: the target system refuses them in names, and
// a NUL would cut the path short.
static std::string reemplazar_en_nombre(std::string_view t) {
    return reemplazar(t, [](char32_t c) { return es_reservado(c) || c < 0x20; });
}

std::string limpiar_caracteres_nombre(std::string_view t) { return sin_puntos_especiales(reemplazar_en_nombre(t)); }

std::string limpiar_nombre_documento(std::string_view t) { return limpiar_caracteres_nombre(t); }

std::string limpiar_nombre_zip(std::string_view t) { return limpiar_nombre_documento(t); }

std::string limpiar_nombre_ruta(std::string_view t) {
    // "/" is kept only here; the backslash and the other reserved characters are still replaced.
    return ruta_relativa_segura(reemplazar(t, [](char32_t c) { return (es_reservado(c) && c != U'/') || c < 0x20; }));
}

std::string limpiar_nombre_exportacion(std::string_view t) {
    // Unlike reemplazar_en_nombre, this keeps both "/" and "\" and also replaces 0x7F..0x9F.
    const auto sale = reemplazar(t, [](char32_t c) {
        switch (c) {
            case U'"': case U'*': case U':': case U'<': case U'>': case U'?': case U'|':
                return true;
            default:
                return c < 0x20 || (c >= 0x7F && c <= 0x9F);
        }
    });
    return ruta_relativa_segura(sale);
}

std::string nombre_fichero_seguro(std::string_view nombre) {
    // Without trailing full stops the result can be neither "." nor "..".
    std::string r = recortar_espacios(reemplazar_en_nombre(nombre));
    while (!r.empty() && r.back() == '.') r.pop_back();
    return r.empty() ? std::string("documento") : r;
}

std::string limpiar_clave(std::string_view t) {
    return conservar(t, [](char32_t c) {
        // "#" is kept here, unlike in limpiar_nombre_equipo.
        return es_ascii_alfanumerico(c) || c == U'#' || c == U'-' || c == U'.' || c == U'_';
    });
}

std::string solo_digitos(std::string_view t) {
    return conservar(t, [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

std::string recortar_caracteres(std::string_view t, std::size_t n) {
    std::size_t i = 0;
    // The loop stops early when the text ends, and n = 0 gives an empty string.
    for (std::size_t k = 0; k < n && i < t.size(); ++k) i += leer_punto_codigo(t, i).longitud;
    return utf8_reparado(t.substr(0, i));
}

std::string texto_desde_cp1252(std::span<const std::uint8_t> bytes) {
    // 0x80..0x9F; zero marks the five undefined positions.
    static constexpr std::array<char16_t, 32> alto = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string r;
    r.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        if (b >= 0x80 && b <= 0x9F) {
            const char16_t c = alto[b - 0x80];
            anadir_utf8(r, c == 0 ? U'?' : static_cast<char32_t>(c));
        } else {
            // Every byte outside 0x80..0x9F is written as the code point of the same value.
            anadir_utf8(r, b);
        }
    }
    return r;
}

std::string texto_desde_cp1252(std::string_view bytes) {
    // The bytes are viewed without copying and decoded by the span overload.
    return texto_desde_cp1252(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string cifras_de_valores(std::span<const std::uint8_t> bytes) {
    std::string r;
    r.reserve(bytes.size());
    // Each byte is capped at 9: 3 gives "3" and 12 gives "9".
    for (const std::uint8_t b : bytes) r.push_back(static_cast<char>('0' + (b > 9 ? 9 : b)));
    return r;
}

}  // namespace quendra
