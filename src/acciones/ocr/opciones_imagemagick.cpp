#include "acciones/ocr/opciones_imagemagick.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "acciones/ocr/colores_imagemagick.h"
#include "util/texto.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

// What an option's value may look like.
enum class Valor {
    geometria,   // numbers and geometry: "300", "50%", "1200x300+10+20", "10%,90%", "4:2:0"
    nombre,      // a method, type or channel name: "Gray", "PixelsPerInch", "RGB,Sync"
    color,       // "white", "#ffffff", "rgb(0,0,0)": by its syntax alone (-fill reads anything else as
                 // an image, and its extension picks a delegate program)
    nucleo,      // a morphology kernel: "Disk:2", "3x3: 0,1,0 1,1,1 0,1,0"
    perfil,      // the profiles +profile removes: "*", "!icc,*"
    clave,       // the name -set gives: "colorspace:auto-grayscale", "option:png:compression-level"
    libre,       // a setting's value: any text but a file, a coder, a path or a "%" escape
    definicion,  // "clave=valor" or "clave"
};

constexpr int kSinForma = -1;

struct Opcion {
    std::string_view nombre;
    int con_menos;  // values of the "-" form
    int con_mas;    // values of the "+" form; kSinForma: convert has none
    std::array<Valor, 2> valores;
};

using enum Valor;

// The counts are convert's own. It reads the arguments twice: its first parser checks them, and then
// each option is applied again with the count of its option table. Only forms whose two counts agree
// are admitted: where they differ (+alpha, +resize, +statistic, +brightness-contrast, ...) the second
// pass would take the next option's name for a value, or a value for an option. The test runs the
// real convert with every form here and an option after it, which a miscount eats.
constexpr Opcion kOpciones[] = {
    {"alpha", 1, kSinForma, {nombre}},
    {"auto-level", 0, 0, {}},
    {"auto-orient", 0, 0, {}},
    {"background", 1, 0, {color}},
    {"black-threshold", 1, 0, {geometria}},
    {"blur", 1, kSinForma, {geometria}},
    {"border", 1, kSinForma, {geometria}},
    {"bordercolor", 1, 0, {color}},
    {"brightness-contrast", 1, kSinForma, {geometria}},
    {"channel", 1, 0, {nombre}},
    {"colors", 1, kSinForma, {geometria}},
    {"colorspace", 1, 0, {nombre}},
    {"compress", 1, 0, {nombre}},
    {"contrast-stretch", 1, 1, {geometria}},
    {"crop", 1, kSinForma, {geometria}},
    {"define", 1, 1, {definicion}},
    {"density", 1, 0, {geometria}},
    {"depth", 1, 0, {geometria}},
    {"deskew", 1, 0, {geometria}},
    {"despeckle", 0, 0, {}},
    {"dither", 1, 0, {nombre}},
    {"enhance", 0, 0, {}},
    {"equalize", 0, 0, {}},
    {"extent", 1, kSinForma, {geometria}},
    {"fill", 1, 0, {color}},
    {"filter", 1, 0, {nombre}},
    {"flatten", 0, 0, {}},
    {"fuzz", 1, 0, {geometria}},
    {"gamma", 1, 1, {geometria}},
    {"gaussian-blur", 1, 1, {geometria}},
    {"grayscale", 1, 0, {nombre}},
    {"gravity", 1, 0, {nombre}},
    {"lat", 1, kSinForma, {geometria}},
    {"level", 1, 1, {geometria}},
    {"median", 1, kSinForma, {geometria}},
    {"monochrome", 0, 0, {}},
    {"morphology", 2, 2, {nombre, nucleo}},
    {"negate", 0, 0, {}},
    {"normalize", 0, 0, {}},
    {"opaque", 1, 1, {color}},
    // Only its "+" form, which removes profiles; "-profile" reads a file.
    {"profile", kSinForma, 1, {perfil}},
    {"quality", 1, 0, {geometria}},
    {"quiet", 0, 0, {}},
    {"repage", 1, 0, {geometria}},
    {"resample", 1, kSinForma, {geometria}},
    {"resize", 1, kSinForma, {geometria}},
    {"rotate", 1, 1, {geometria}},
    {"sampling-factor", 1, 0, {geometria}},
    {"scale", 1, kSinForma, {geometria}},
    {"separate", 0, 0, {}},
    {"set", 2, 1, {clave, libre}},
    {"sharpen", 1, 1, {geometria}},
    {"shave", 1, kSinForma, {geometria}},
    {"sigmoidal-contrast", 1, 1, {geometria}},
    {"statistic", 2, kSinForma, {nombre, geometria}},
    {"strip", 0, 0, {}},
    {"threshold", 1, 0, {geometria}},
    {"trim", 0, 0, {}},
    {"type", 1, 0, {nombre}},
    {"units", 1, 0, {nombre}},
    {"unsharp", 1, kSinForma, {geometria}},
    {"white-threshold", 1, kSinForma, {geometria}},
};

bool cifra(char c) { return c >= '0' && c <= '9'; }
bool alfanumerico(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || cifra(c); }

// Not empty, and only letters and digits (or digits alone) and `otros`.
bool solo(std::string_view texto, std::string_view otros, bool letras = true) {
    return !texto.empty() && std::all_of(texto.begin(), texto.end(), [otros, letras](char c) {
        const bool admitida = letras ? alfanumerico(c) : (c >= '0' && c <= '9');
        return admitida || otros.find(c) != std::string_view::npos;
    });
}

// "msl:x", "text:x": a coder name and a colon; convert would read whatever follows with that coder.
bool prefijo_coder(std::string_view texto) {
    const auto dos_puntos = texto.find(':');
    return dos_puntos != std::string_view::npos && dos_puntos > 0 &&
           std::all_of(texto.begin(), texto.begin() + static_cast<std::ptrdiff_t>(dos_puntos), alfanumerico);
}

// A name of the delegates' own settings: they say which program runs.
bool clave_valida(std::string_view clave) {
    if (!solo(clave, "-_:.") || !alfanumerico(clave.front())) return false;
    return minusculas_ascii(clave.substr(0, clave.find(':'))) != "delegate";
}

constexpr std::string_view kPrefijoOpcion = "option:";

// "-set option:<name>" is "-define <name>" by another name.
bool es_opcion(std::string_view clave) {
    return minusculas_ascii(clave.substr(0, kPrefijoOpcion.size())) == kPrefijoOpcion;
}

// A -set name: "profile" reads its value as a file; "option:<name>" is judged as -define's name.
bool clave_de_set_valida(std::string_view clave) {
    if (minusculas_ascii(clave) == "profile") return false;
    return clave_valida(es_opcion(clave) ? clave.substr(kPrefijoOpcion.size()) : clave);
}

bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// What every value must be, whatever its option: no control character, no blank at either end
// (convert skips blanks before an "@file" list), no path, and no "@": convert reads a file list from
// a value that starts with one, and it has no business anywhere else but as a geometry's trailing
// area flag ("2000000@").
bool valor_limpio(Valor tipo, std::string_view v) {
    if (std::any_of(v.begin(), v.end(), control)) return false;
    if (!v.empty() && (v.front() == ' ' || v.back() == ' ')) return false;
    if (v.find_first_of("/\\") != std::string_view::npos) return false;
    const auto arroba = v.find('@');
    return arroba == std::string_view::npos || (tipo == geometria && arroba > 0 && arroba + 1 == v.size());
}

// Free text reaches convert's property escapes: "%c" would echo a comment read from a file, so no
// "%" at all; and "msl:x" would be read with that coder.
bool texto_libre(std::string_view v) { return v.find('%') == std::string_view::npos && !prefijo_coder(v); }

// Whether something stands at `nombre` in `carpeta`; a path that cannot be examined counts as taken.
bool nombra_algo(const fs::path& carpeta, std::string_view nombre) {
    std::error_code ec;
    const auto estado = fs::symlink_status(carpeta / fs::path(nombre), ec);
    if (ec) return ec != std::errc::no_such_file_or_directory;
    return fs::exists(estado);
}

// A setting's value that a coder may take as a file's name: clean free text that names nothing in
// `carpeta`, where convert runs.
bool valor_plano(std::string_view v, const fs::path& carpeta) {
    return valor_limpio(libre, v) && texto_libre(v) && (v.empty() || !nombra_algo(carpeta, v));
}

// convert's second pass takes a value that begins with "-" or "+" for an option of its own: only a
// signed number or geometry may begin so, and only where the value is a geometry.
bool empieza_como_opcion(Valor tipo, std::string_view v) {
    if (v.empty() || (v.front() != '-' && v.front() != '+')) return false;
    return tipo != geometria || v.size() < 2 || !(cifra(v[1]) || v[1] == '.');
}

bool forma_valida(Valor tipo, std::string_view v, const fs::path& carpeta) {
    switch (tipo) {
        case geometria: return solo(v, ".xX%!<>^@+-,:", false) && std::any_of(v.begin(), v.end(), cifra);
        case nombre: return solo(v, "-_,");
        case color: return es_color_imagemagick(v);
        case nucleo: return solo(v, ":,;. +-%<>!^");
        case perfil: return solo(v, "*!,-_");
        case clave: return clave_de_set_valida(v);
        case libre: return texto_libre(v);
        case definicion: {
            const auto igual = v.find('=');
            return clave_valida(v.substr(0, igual)) &&
                   (igual == std::string_view::npos || valor_plano(v.substr(igual + 1), carpeta));
        }
    }
    return false;
}

bool valor_admitido(Valor tipo, std::string_view v, const fs::path& carpeta) {
    if (empieza_como_opcion(tipo, v) || !valor_limpio(tipo, v) || !forma_valida(tipo, v, carpeta)) return false;
    return v.empty() || !nombra_algo(carpeta, v);
}

const Opcion* buscar_opcion(std::string_view nombre) {
    for (const auto& o : kOpciones) {
        if (o.nombre == nombre) return &o;
    }
    return nullptr;
}

}  // namespace

std::vector<FormaImagemagick> formas_imagemagick_admitidas() {
    std::vector<FormaImagemagick> formas;
    for (const auto& o : kOpciones) {
        if (o.con_menos != kSinForma) formas.push_back({"-" + std::string(o.nombre), o.con_menos});
        if (o.con_mas != kSinForma) formas.push_back({"+" + std::string(o.nombre), o.con_mas});
    }
    return formas;
}

std::optional<std::string> argumento_no_admitido(const std::vector<std::string>& argumentos,
                                                 const fs::path& carpeta) {
    for (std::size_t i = 0; i < argumentos.size();) {
        const std::string& a = argumentos[i];
        if (a.size() < 2 || (a[0] != '-' && a[0] != '+')) return a;
        // convert reads option names without regard to case.
        const Opcion* o = buscar_opcion(minusculas_ascii(std::string_view(a).substr(1)));
        const int valores = o == nullptr ? kSinForma : (a[0] == '-' ? o->con_menos : o->con_mas);
        if (valores == kSinForma || i + static_cast<std::size_t>(valores) >= argumentos.size()) return a;
        for (int k = 0; k < valores; ++k) {
            const std::string& v = argumentos[i + 1 + static_cast<std::size_t>(k)];
            if (!valor_admitido(o->valores[static_cast<std::size_t>(k)], v, carpeta)) return v;
        }
        // The value of "-set option:<name>" is a -define value.
        if (o->nombre == "set" && valores == 2 && es_opcion(argumentos[i + 1]) &&
            !valor_plano(argumentos[i + 2], carpeta)) {
            return argumentos[i + 2];
        }
        i += 1 + static_cast<std::size_t>(valores);
    }
    return std::nullopt;
}

}  // namespace quendra
