/*
 * Builds the command lines for convert and Tesseract from checked settings, and normalises what
 * goes in and comes out. It splits the extra ImageMagick text into arguments, builds and checks
 * the Tesseract language list, names the coder from a document's leading bytes, and cleans
 * Tesseract's text. It holds no state; each function is pure on its inputs.
 */
#include "acciones/ocr/lineas.h"

#include <algorithm>

#include "util/texto.h"

namespace quendra {

namespace {

bool es_alfanumerico(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The version's number before its first dot, read far enough to compare with 5.
bool version_5_o_posterior(std::string_view version) {
    std::size_t cifras = 0;
    unsigned mayor = 0;
    while (cifras < version.size() && version[cifras] >= '0' && version[cifras] <= '9') {
        // The cap keeps the value from overflowing on long digit runs. Any value at or past 1000
        // is already ≥ 5, so "4.1" gives false, while "5.3", "10" and "99999" give true.
        if (mayor < 1000) mayor = mayor * 10 + static_cast<unsigned>(version[cifras] - '0');
        ++cifras;
    }
    return cifras > 0 && mayor >= 5;
}

}  // namespace

std::vector<std::string> args_pagina_imagemagick(std::uint32_t dpi, const std::vector<std::string>& previos,
                                                 std::string_view compresion,
                                                 const std::vector<std::string>& posteriores,
                                                 std::string_view fichero, std::optional<std::int64_t> indice,
                                                 std::string_view salida) {
    // -density comes before the input so Ghostscript renders at that dpi. densidad_de reads the
    // last one, so a -density in the extra options overrides it.
    std::vector<std::string> a{"-density", std::to_string(dpi)};
    a.insert(a.end(), previos.begin(), previos.end());
    a.insert(a.end(), {"-depth", "8", "-compress", std::string(compresion)});
    a.insert(a.end(), posteriores.begin(), posteriores.end());
    std::string entrada(fichero);
    // For example, file "pdf:/d/a.pdf" with index 2 becomes "pdf:/d/a.pdf[2]", which is the third
    // page. The output path stays last, as convert expects.
    if (indice) entrada += "[" + std::to_string(*indice) + "]";
    a.push_back(std::move(entrada));
    a.emplace_back(salida);
    return a;
}

std::vector<std::string> args_tesseract(std::string_view entrada, std::string_view salida_base,
                                        std::string_view idiomas, std::int64_t psm, std::string_view version,
                                        const std::optional<std::string>& tessdata) {
    std::vector<std::string> a{std::string(entrada), std::string(salida_base), "-l", std::string(idiomas)};
    // "5.00", or any version whose leading number is at least 5, takes "--psm"; older versions
    // take "-psm".
    a.emplace_back(version == "5.00" || version_5_o_posterior(version) ? "--psm" : "-psm");
    a.push_back(std::to_string(psm));
    if (tessdata && version != "3.02") {
        a.emplace_back("--tessdata-dir");
        a.push_back(*tessdata);
    }
    return a;
}

std::string idiomas_tesseract(const std::optional<std::string>& idioma) {
    // An absent language means "spa". Anything from the first '!' on is dropped before trimming
    // and lowering.
    std::string_view texto = idioma ? std::string_view(*idioma) : std::string_view("spa");
    texto = texto.substr(0, texto.find('!'));
    std::string limpio = minusculas_ascii(recortar_espacios(texto));
    if (limpio.empty()) limpio = "spa";
    // English is always included, so "Fra!x" gives "eng+fra", while "eng" stays as it is.
    if (limpio == "eng") return limpio;
    return "eng+" + limpio;
}

bool idiomas_validos(std::string_view idiomas) {
    if (idiomas.empty()) return false;
    std::size_t inicio = 0;
    for (;;) {
        // The parts are split on '+' or '/'. An empty part rejects the whole list, so "eng+" and
        // "+spa" both fail.
        const auto fin = idiomas.find_first_of("+/", inicio);
        const auto parte = fin == std::string_view::npos ? idiomas.substr(inicio) : idiomas.substr(inicio, fin - inicio);
        const bool bien = !parte.empty() && std::all_of(parte.begin(), parte.end(), [](char c) {
            return es_alfanumerico(c) || c == '_' || c == '-';
        });
        if (!bien) return false;
        if (fin == std::string_view::npos) return true;
        inicio = fin + 1;
    }
}

std::vector<std::string> partir_parametros(std::string_view texto) {
    std::vector<std::string> lista;
    std::string actual;
    bool comillas = false;
    bool empezado = false;
    // A quoted empty pair still yields an argument, because `empezado` is set. For example, -a "b
    // c" "" gives ["-a", "b c", ""].
    const auto cerrar = [&] {
        if (!actual.empty() || empezado) lista.push_back(std::move(actual));
        actual.clear();
        empezado = false;
    };
    for (std::size_t i = 0; i < texto.size();) {
        const auto cp = leer_punto_codigo(texto, i);
        if (cp.valor == U'"') {
            comillas = !comillas;
            empezado = true;
        } else if (!comillas && es_espacio_blanco(cp.valor)) {
            cerrar();
        } else {
            // Quote characters themselves are never copied. Whitespace inside quotes is kept as
            // part of the argument.
            actual.append(texto.substr(i, cp.longitud));
        }
        i += cp.longitud;
    }
    cerrar();
    return lista;
}

std::string limpiar_texto_ocr(std::string_view texto) {
    std::string sin_nulos;
    sin_nulos.reserve(texto.size());
    for (char c : texto) {
        if (c != '\0') sin_nulos.push_back(c);
    }
    std::string r;
    r.reserve(sin_nulos.size());
    for (std::size_t i = 0; i < sin_nulos.size(); ++i) {
        // A hyphen followed by a space loses both characters, joining a word split at a line end:
        // "co- sa" gives "cosa".
        if (sin_nulos[i] == '-' && i + 1 < sin_nulos.size() && sin_nulos[i + 1] == ' ') {
            ++i;
            continue;
        }
        r.push_back(sin_nulos[i]);
    }
    // Only line breaks and form feeds are trimmed from the ends; spaces and tabs at the ends stay.
    const auto salto = [](char c) { return c == '\n' || c == '\r' || c == '\f'; };
    std::size_t inicio = 0;
    std::size_t fin = r.size();
    while (inicio < fin && salto(r[inicio])) ++inicio;
    while (fin > inicio && salto(r[fin - 1])) --fin;
    return r.substr(inicio, fin - inicio);
}

// Only the leading bytes decide. Anything unmatched is none, which entrada_documento reports as an
// unsupported format.
std::optional<std::string_view> coder_por_firma(std::string_view c) {
    if (c.starts_with("%PDF")) return "pdf";
    if (c.starts_with("\x89PNG\r\n\x1a\n")) return "png";
    if (c.starts_with("\xFF\xD8\xFF")) return "jpeg";
    if (c.starts_with(std::string_view("II*\0", 4)) || c.starts_with(std::string_view("MM\0*", 4))) return "tiff";
    if (c.starts_with("GIF87a") || c.starts_with("GIF89a")) return "gif";
    if (c.starts_with("BM")) return "bmp";
    // The size test keeps substr from reading past a shorter content.
    if (c.size() >= 12 && c.starts_with("RIFF") && c.substr(8, 4) == "WEBP") return "webp";
    return std::nullopt;
}

std::string entrada_imagemagick(std::string_view coder, std::string_view ruta) {
    // Yields "coder:path", the form convert takes to force a coder whatever the file's extension.
    return std::string(coder) + ":" + std::string(ruta);
}

}  // namespace quendra
