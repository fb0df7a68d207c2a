#include "acciones/ocr/opciones_imagemagick.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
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
    // Geometries whose numbers are bounded:
    densidad,    // dots per inch: "300", "300x200"
    desenfoque,  // radius and sigma of a blur: "0x1", "10x5", "2x1+1.5+0.05"
    vecindad,    // width and height of a neighbourhood: "3", "3x3", "10x10-5%"
    region,      // one region of the image, a size with its offset: "1200x300+10+20", "50%x50%+0-5"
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
    {"blur", 1, kSinForma, {desenfoque}},
    {"border", 1, kSinForma, {geometria}},
    {"bordercolor", 1, 0, {color}},
    {"brightness-contrast", 1, kSinForma, {geometria}},
    {"channel", 1, 0, {nombre}},
    {"colors", 1, kSinForma, {geometria}},
    {"colorspace", 1, 0, {nombre}},
    {"compress", 1, 0, {nombre}},
    {"contrast-stretch", 1, 1, {geometria}},
    {"crop", 1, kSinForma, {region}},
    {"define", 1, 1, {definicion}},
    {"density", 1, 0, {densidad}},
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
    {"gaussian-blur", 1, 1, {desenfoque}},
    {"grayscale", 1, 0, {nombre}},
    {"gravity", 1, 0, {nombre}},
    {"lat", 1, kSinForma, {vecindad}},
    {"level", 1, 1, {geometria}},
    {"median", 1, kSinForma, {vecindad}},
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
    {"resample", 1, kSinForma, {densidad}},
    {"resize", 1, kSinForma, {geometria}},
    {"rotate", 1, 1, {geometria}},
    {"sampling-factor", 1, 0, {geometria}},
    {"scale", 1, kSinForma, {geometria}},
    {"separate", 0, 0, {}},
    {"set", 2, 1, {clave, libre}},
    {"sharpen", 1, 1, {desenfoque}},
    {"shave", 1, kSinForma, {geometria}},
    {"sigmoidal-contrast", 1, 1, {geometria}},
    {"statistic", 2, kSinForma, {nombre, vecindad}},
    {"strip", 0, 0, {}},
    {"threshold", 1, 0, {geometria}},
    {"trim", 0, 0, {}},
    {"type", 1, 0, {nombre}},
    {"units", 1, 0, {nombre}},
    {"unsharp", 1, kSinForma, {desenfoque}},
    {"white-threshold", 1, kSinForma, {geometria}},
};

bool cifra(char c) { return c >= '0' && c <= '9'; }
bool es_geometria(Valor tipo) {
    return tipo == geometria || tipo == densidad || tipo == desenfoque || tipo == vecindad || tipo == region;
}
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

// The names a page may give to -set and -define: the attributes of an image and the settings of
// the page image formats. Never another: "registry:cache:hosts" makes convert connect to a host,
// "registry:temporary-path" moves its files, "pdf:*" sizes Ghostscript's page, "delegate:*" names
// programs, "filter:*" sizes a resize's neighbourhood, and ImageMagick adds names in every version.
constexpr std::string_view kNombresAdmitidos[] = {
    "comment",
    "label",
    "colorspace:auto-grayscale",
    "png:bit-depth",
    "png:color-type",
    "png:compression-filter",
    "png:compression-level",
    "png:compression-strategy",
    "png:exclude-chunk",
    "png:format",
    "png:include-chunk",
    "png:preserve-colormap",
    "jpeg:dct-method",
    "jpeg:optimize-coding",
    "jpeg:q-table",
    "jpeg:quality",
    "jpeg:sampling-factor",
    "tiff:alpha",
    "tiff:endian",
    "tiff:fill-order",
    "tiff:predictor",
    "tiff:rows-per-strip",
    "webp:alpha-quality",
    "webp:image-hint",
    "webp:lossless",
    "webp:method",
    "bmp:format",
};

// convert compares these names without regard to case.
bool clave_valida(std::string_view clave) {
    const std::string minusculas = minusculas_ascii(clave);
    return std::find(std::begin(kNombresAdmitidos), std::end(kNombresAdmitidos), minusculas) !=
           std::end(kNombresAdmitidos);
}

constexpr std::string_view kPrefijoOpcion = "option:";

// "-set option:<name>" is "-define <name>" by another name.
bool es_opcion(std::string_view clave) {
    return minusculas_ascii(clave.substr(0, kPrefijoOpcion.size())) == kPrefijoOpcion;
}

// A -set name, directly or as "option:<name>".
bool clave_de_set_valida(std::string_view clave) {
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
    return arroba == std::string_view::npos || (es_geometria(tipo) && arroba > 0 && arroba + 1 == v.size());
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

// ---- Bounded numbers ----

// The numbers of a geometry where convert's geometry parser puts them: rho, then sigma after an "x"
// (or after "," "/" ":", which also separate the later ones), then xi and psi, signed offsets. None
// when the text is not one that parser reads so.
using Campos = std::array<std::optional<double>, 4>;

std::optional<Campos> campos_geometria(std::string_view g) {
    Campos c{};
    std::size_t i = 0;
    bool roto = false;
    // A number at i, with its sign; none (i unmoved) when there is none.
    const auto numero = [&]() -> std::optional<double> {
        const std::size_t inicio = i;
        bool negativo = false;
        if (i < g.size() && (g[i] == '+' || g[i] == '-')) negativo = g[i++] == '-';
        const std::size_t cifras = i;
        while (i < g.size() && (cifra(g[i]) || g[i] == '.')) ++i;
        if (i == cifras) {
            i = inicio;
            return std::nullopt;
        }
        double x = 0;
        const auto [fin, ec] = std::from_chars(g.data() + cifras, g.data() + i, x);
        // "1.2.3": the parser would stop inside it.
        if (ec != std::errc() || fin != g.data() + i) roto = true;
        return negativo ? -x : x;
    };
    std::size_t campo = 0;
    c[0] = numero();
    while (i < g.size() && !roto) {
        const char ch = g[i];
        if (std::string_view("%!<>^@").find(ch) != std::string_view::npos) {
            ++i;
        } else if ((ch == 'x' || ch == 'X') && campo == 0) {
            ++i;
            campo = 1;
            c[1] = numero();
        } else if (ch == ',' || ch == '/' || ch == ':') {
            ++i;
            if (++campo > 3) return std::nullopt;
            c[campo] = numero();
        } else if (ch == '+' || ch == '-') {
            campo = std::max<std::size_t>(campo + 1, 2);
            if (campo > 3) return std::nullopt;
            c[campo] = numero();
            if (!c[campo]) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (roto) return std::nullopt;
    return c;
}

// Whether the first `cuantos` numbers, where given, lie within `tope` either side of zero.
bool dentro(const Campos& c, std::size_t cuantos, double tope) {
    for (std::size_t k = 0; k < cuantos; ++k) {
        if (c[k] && std::abs(*c[k]) > tope) return false;
    }
    return true;
}

bool densidad_acotada(std::string_view v) {
    const auto c = campos_geometria(v);
    if (!c || (!(*c)[0] && !(*c)[1])) return false;
    return std::all_of(c->begin(), c->begin() + 2, [](const std::optional<double>& x) {
        return !x || (*x >= kDensidadMinima && *x <= kDensidadMaxima);
    });
}

// Radius and sigma: convert does not count a kernel against its memory limit, and its time grows with
// the square of the radius.
bool desenfoque_acotado(std::string_view v) {
    const auto c = campos_geometria(v);
    return c && dentro(*c, 1, kRadioMaximo) && (!(*c)[1] || std::abs(*(*c)[1]) <= kSigmaMaxima);
}

bool vecindad_acotada(std::string_view v) {
    const auto c = campos_geometria(v);
    return c && dentro(*c, 2, kLadoMaximo);
}

// What the numbers of a named morphology kernel mean, for their bounds.
enum class Argumentos {
    fijos,         // a kernel of its own small size: its numbers are a type or an angle
    radio,         // a radius, then a scale
    dos_radios,    // two radii, then a scale
    lados,         // width and height, then offsets
    radio_sigma,   // a radius and a sigma, then an angle
    radio_sigmas,  // a radius and two sigmas
};

struct Nucleo {
    std::string_view nombre;
    Argumentos argumentos;
};

constexpr Nucleo kNucleos[] = {
    {"unity", Argumentos::fijos},       {"laplacian", Argumentos::fijos},   {"sobel", Argumentos::fijos},
    {"roberts", Argumentos::fijos},     {"prewitt", Argumentos::fijos},     {"compass", Argumentos::fijos},
    {"kirsch", Argumentos::fijos},      {"freichen", Argumentos::fijos},    {"edges", Argumentos::fijos},
    {"corners", Argumentos::fijos},     {"diagonals", Argumentos::fijos},   {"lineends", Argumentos::fijos},
    {"linejunctions", Argumentos::fijos}, {"ridges", Argumentos::fijos},    {"convexhull", Argumentos::fijos},
    {"thinse", Argumentos::fijos},      {"skeleton", Argumentos::fijos},    {"diamond", Argumentos::radio},
    {"square", Argumentos::radio},      {"octagon", Argumentos::radio},     {"disk", Argumentos::radio},
    {"plus", Argumentos::radio},        {"cross", Argumentos::radio},       {"chebyshev", Argumentos::radio},
    {"manhattan", Argumentos::radio},   {"octagonal", Argumentos::radio},   {"euclidean", Argumentos::radio},
    {"binomial", Argumentos::radio},    {"ring", Argumentos::dos_radios},   {"peaks", Argumentos::dos_radios},
    {"rectangle", Argumentos::lados},   {"gaussian", Argumentos::radio_sigma}, {"log", Argumentos::radio_sigma},
    {"blur", Argumentos::radio_sigma},  {"comet", Argumentos::radio_sigma}, {"dog", Argumentos::radio_sigmas},
};

bool nucleo_con_nombre_acotado(std::string_view nombre, std::string_view argumentos) {
    const std::string minusculas = minusculas_ascii(nombre);
    const auto n = std::find_if(std::begin(kNucleos), std::end(kNucleos),
                                [&minusculas](const Nucleo& k) { return k.nombre == minusculas; });
    if (n == std::end(kNucleos)) return false;
    std::string sin_blancos;
    for (char ch : argumentos) {
        if (ch != ' ') sin_blancos.push_back(ch);
    }
    const auto c = campos_geometria(sin_blancos);
    if (!c) return false;
    switch (n->argumentos) {
        case Argumentos::fijos: return true;
        case Argumentos::radio: return dentro(*c, 1, kRadioMaximo);
        case Argumentos::dos_radios: return dentro(*c, 2, kRadioMaximo);
        case Argumentos::lados: return dentro(*c, 4, kLadoMaximo);
        case Argumentos::radio_sigma:
            return dentro(*c, 1, kRadioMaximo) && (!(*c)[1] || std::abs(*(*c)[1]) <= kSigmaMaxima);
        case Argumentos::radio_sigmas:
            return dentro(*c, 1, kRadioMaximo) && (!(*c)[1] || std::abs(*(*c)[1]) <= kSigmaMaxima) &&
                   (!(*c)[2] || std::abs(*(*c)[2]) <= kSigmaMaxima);
    }
    return false;
}

// A kernel of its own numbers: "[WxH[+x+y]:] values", or values alone, as many as a square holds.
bool nucleo_propio_acotado(std::string_view nucleo) {
    std::string_view valores = nucleo;
    if (const auto dos_puntos = nucleo.find(':'); dos_puntos != std::string_view::npos) {
        std::string tamano;
        for (char ch : nucleo.substr(0, dos_puntos)) {
            if (ch != ' ') tamano.push_back(ch);
        }
        const auto c = campos_geometria(tamano);
        if (!c || !dentro(*c, 4, kLadoMaximo)) return false;
        valores = nucleo.substr(dos_puntos + 1);
    }
    std::size_t cuantos = 0;
    bool en_valor = false;
    for (char ch : valores) {
        const bool separa = ch == ',' || ch == ' ';
        if (!separa && !en_valor) ++cuantos;
        en_valor = !separa;
    }
    return cuantos <= static_cast<std::size_t>(kLadoMaximo) * static_cast<std::size_t>(kLadoMaximo);
}

// A ";" list of at most kNucleosMaximos kernels, each within its bounds; a kernel followed by "<" or
// ">" stands for up to four (its mirrored or rotated copies).
bool nucleos_acotados(std::string_view lista) {
    std::size_t cuenta = 0;
    for (std::size_t inicio = 0;;) {
        const auto fin = lista.find(';', inicio);
        const auto pieza = lista.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio);
        const auto primero = pieza.find_first_not_of(' ');
        if (primero == std::string_view::npos) return false;
        const auto nucleo = pieza.substr(primero);
        cuenta += nucleo.find_first_of("<>") == std::string_view::npos ? 1 : 4;
        const bool con_nombre = (nucleo[0] >= 'a' && nucleo[0] <= 'z') || (nucleo[0] >= 'A' && nucleo[0] <= 'Z');
        if (con_nombre) {
            const auto dos_puntos = nucleo.find(':');
            const auto nombre = nucleo.substr(0, std::min(dos_puntos, nucleo.find_first_of(" <>!^%")));
            const auto argumentos = dos_puntos == std::string_view::npos ? nucleo.substr(nombre.size())
                                                                          : nucleo.substr(dos_puntos + 1);
            if (!nucleo_con_nombre_acotado(nombre, argumentos)) return false;
        } else if (!nucleo_propio_acotado(nucleo)) {
            return false;
        }
        if (fin == std::string_view::npos) break;
        inicio = fin + 1;
    }
    return cuenta <= static_cast<std::size_t>(kNucleosMaximos);
}

// "WxH+X+Y", each size a number with an optional "%", each offset signed: the one region -crop
// then cuts. Without an offset, or with an "@", -crop cuts the whole image into tiles, one image
// each, as many as the size gives (millions for "1x1"), which no limit of convert's counts.
bool region_unica(std::string_view v) {
    std::size_t i = 0;
    const auto numero = [&v, &i] {
        const std::size_t inicio = i;
        while (i < v.size() && cifra(v[i])) ++i;
        if (i < v.size() && v[i] == '.') {
            ++i;
            while (i < v.size() && cifra(v[i])) ++i;
        }
        return i > inicio && cifra(v[inicio]);
    };
    const auto caracter = [&v, &i](char c) {
        if (i >= v.size() || v[i] != c) return false;
        ++i;
        return true;
    };
    const auto desplazamiento = [&] { return (caracter('+') || caracter('-')) && numero(); };
    if (!numero()) return false;
    caracter('%');
    if (!caracter('x') || !numero()) return false;
    caracter('%');
    return desplazamiento() && desplazamiento() && i == v.size();
}

// convert's second pass takes a value that begins with "-" or "+" for an option of its own: only a
// signed number or geometry may begin so, and only where the value is a geometry.
bool empieza_como_opcion(Valor tipo, std::string_view v) {
    if (v.empty() || (v.front() != '-' && v.front() != '+')) return false;
    return !es_geometria(tipo) || v.size() < 2 || !(cifra(v[1]) || v[1] == '.');
}

bool geometria_valida(std::string_view v) {
    return solo(v, ".xX%!<>^@+-,:", false) && std::any_of(v.begin(), v.end(), cifra);
}

bool forma_valida(Valor tipo, std::string_view v, const fs::path& carpeta) {
    switch (tipo) {
        case geometria: return geometria_valida(v);
        case densidad: return geometria_valida(v) && densidad_acotada(v);
        case desenfoque: return geometria_valida(v) && desenfoque_acotado(v);
        case vecindad: return geometria_valida(v) && vecindad_acotada(v);
        case region: return region_unica(v);
        case nombre: return solo(v, "-_,");
        case color: return es_color_imagemagick(v);
        case nucleo: return solo(v, ":,;. +-%<>!^") && nucleos_acotados(v);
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
