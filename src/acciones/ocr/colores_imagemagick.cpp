/*
 * Decides by syntax alone whether a value is a colour convert accepts: "#" with a fixed count of
 * hex digits, one of a few colour functions holding only numeric text, or a name on the built-in
 * list. es_color_imagemagick picks one of the three checks by the value's first character and by
 * whether it holds a "(", and every check answers without running convert. Names are tested for
 * their characters first, then lower-cased and binary-searched in kNombres, so that array must
 * stay lower case and sorted. nombres_de_color hands out the same array.
 */
#include "acciones/ocr/colores_imagemagick.h"

#include <algorithm>
#include <array>
#include <string>

#include "util/texto.h"

namespace quendra {

namespace {

// convert's colour names ("convert -list color"), lower case and sorted; the test compares them with
// the installed convert's list.
constexpr std::string_view kNombres[] = {
    "aliceblue", "antiquewhite", "antiquewhite1", "antiquewhite2", "antiquewhite3", "antiquewhite4", "aqua",
    "aquamarine", "aquamarine1", "aquamarine2", "aquamarine3", "aquamarine4", "azure", "azure1", "azure2", "azure3",
    "azure4", "beige", "bisque", "bisque1", "bisque2", "bisque3", "bisque4", "black", "blanchedalmond", "blue",
    "blue1", "blue2", "blue3", "blue4", "blueviolet", "brown", "brown1", "brown2", "brown3", "brown4", "burlywood",
    "burlywood1", "burlywood2", "burlywood3", "burlywood4", "cadetblue", "cadetblue1", "cadetblue2", "cadetblue3",
    "cadetblue4", "chartreuse", "chartreuse1", "chartreuse2", "chartreuse3", "chartreuse4", "chocolate",
    "chocolate1", "chocolate2", "chocolate3", "chocolate4", "coral", "coral1", "coral2", "coral3", "coral4",
    "cornflowerblue", "cornsilk", "cornsilk1", "cornsilk2", "cornsilk3", "cornsilk4", "crimson", "cyan", "cyan1",
    "cyan2", "cyan3", "cyan4", "darkblue", "darkcyan", "darkgoldenrod", "darkgoldenrod1", "darkgoldenrod2",
    "darkgoldenrod3", "darkgoldenrod4", "darkgray", "darkgreen", "darkgrey", "darkkhaki", "darkmagenta",
    "darkolivegreen", "darkolivegreen1", "darkolivegreen2", "darkolivegreen3", "darkolivegreen4", "darkorange",
    "darkorange1", "darkorange2", "darkorange3", "darkorange4", "darkorchid", "darkorchid1", "darkorchid2",
    "darkorchid3", "darkorchid4", "darkred", "darksalmon", "darkseagreen", "darkseagreen1", "darkseagreen2",
    "darkseagreen3", "darkseagreen4", "darkslateblue", "darkslategray", "darkslategray1", "darkslategray2",
    "darkslategray3", "darkslategray4", "darkslategrey", "darkturquoise", "darkviolet", "deeppink", "deeppink1",
    "deeppink2", "deeppink3", "deeppink4", "deepskyblue", "deepskyblue1", "deepskyblue2", "deepskyblue3",
    "deepskyblue4", "dimgray", "dimgrey", "dodgerblue", "dodgerblue1", "dodgerblue2", "dodgerblue3", "dodgerblue4",
    "firebrick", "firebrick1", "firebrick2", "firebrick3", "firebrick4", "floralwhite", "forestgreen", "fractal",
    "freeze", "fuchsia", "gainsboro", "ghostwhite", "gold", "gold1", "gold2", "gold3", "gold4", "goldenrod",
    "goldenrod1", "goldenrod2", "goldenrod3", "goldenrod4", "gray", "gray0", "gray1", "gray10", "gray100", "gray11",
    "gray12", "gray13", "gray14", "gray15", "gray16", "gray17", "gray18", "gray19", "gray2", "gray20", "gray21",
    "gray22", "gray23", "gray24", "gray25", "gray26", "gray27", "gray28", "gray29", "gray3", "gray30", "gray31",
    "gray32", "gray33", "gray34", "gray35", "gray36", "gray37", "gray38", "gray39", "gray4", "gray40", "gray41",
    "gray42", "gray43", "gray44", "gray45", "gray46", "gray47", "gray48", "gray49", "gray5", "gray50", "gray51",
    "gray52", "gray53", "gray54", "gray55", "gray56", "gray57", "gray58", "gray59", "gray6", "gray60", "gray61",
    "gray62", "gray63", "gray64", "gray65", "gray66", "gray67", "gray68", "gray69", "gray7", "gray70", "gray71",
    "gray72", "gray73", "gray74", "gray75", "gray76", "gray77", "gray78", "gray79", "gray8", "gray80", "gray81",
    "gray82", "gray83", "gray84", "gray85", "gray86", "gray87", "gray88", "gray89", "gray9", "gray90", "gray91",
    "gray92", "gray93", "gray94", "gray95", "gray96", "gray97", "gray98", "gray99", "green", "green1", "green2",
    "green3", "green4", "greenyellow", "grey", "grey0", "grey1", "grey10", "grey100", "grey11", "grey12", "grey13",
    "grey14", "grey15", "grey16", "grey17", "grey18", "grey19", "grey2", "grey20", "grey21", "grey22", "grey23",
    "grey24", "grey25", "grey26", "grey27", "grey28", "grey29", "grey3", "grey30", "grey31", "grey32", "grey33",
    "grey34", "grey35", "grey36", "grey37", "grey38", "grey39", "grey4", "grey40", "grey41", "grey42", "grey43",
    "grey44", "grey45", "grey46", "grey47", "grey48", "grey49", "grey5", "grey50", "grey51", "grey52", "grey53",
    "grey54", "grey55", "grey56", "grey57", "grey58", "grey59", "grey6", "grey60", "grey61", "grey62", "grey63",
    "grey64", "grey65", "grey66", "grey67", "grey68", "grey69", "grey7", "grey70", "grey71", "grey72", "grey73",
    "grey74", "grey75", "grey76", "grey77", "grey78", "grey79", "grey8", "grey80", "grey81", "grey82", "grey83",
    "grey84", "grey85", "grey86", "grey87", "grey88", "grey89", "grey9", "grey90", "grey91", "grey92", "grey93",
    "grey94", "grey95", "grey96", "grey97", "grey98", "grey99", "honeydew", "honeydew1", "honeydew2", "honeydew3",
    "honeydew4", "hotpink", "hotpink1", "hotpink2", "hotpink3", "hotpink4", "indianred", "indianred1", "indianred2",
    "indianred3", "indianred4", "indigo", "ivory", "ivory1", "ivory2", "ivory3", "ivory4", "khaki", "khaki1",
    "khaki2", "khaki3", "khaki4", "lavender", "lavenderblush", "lavenderblush1", "lavenderblush2", "lavenderblush3",
    "lavenderblush4", "lawngreen", "lemonchiffon", "lemonchiffon1", "lemonchiffon2", "lemonchiffon3",
    "lemonchiffon4", "lightblue", "lightblue1", "lightblue2", "lightblue3", "lightblue4", "lightcoral", "lightcyan",
    "lightcyan1", "lightcyan2", "lightcyan3", "lightcyan4", "lightgoldenrod", "lightgoldenrod1", "lightgoldenrod2",
    "lightgoldenrod3", "lightgoldenrod4", "lightgoldenrodyellow", "lightgray", "lightgreen", "lightgrey",
    "lightpink", "lightpink1", "lightpink2", "lightpink3", "lightpink4", "lightsalmon", "lightsalmon1",
    "lightsalmon2", "lightsalmon3", "lightsalmon4", "lightseagreen", "lightskyblue", "lightskyblue1",
    "lightskyblue2", "lightskyblue3", "lightskyblue4", "lightslateblue", "lightslategray", "lightslategrey",
    "lightsteelblue", "lightsteelblue1", "lightsteelblue2", "lightsteelblue3", "lightsteelblue4", "lightyellow",
    "lightyellow1", "lightyellow2", "lightyellow3", "lightyellow4", "lime", "limegreen", "linen", "magenta",
    "magenta1", "magenta2", "magenta3", "magenta4", "maroon", "maroon1", "maroon2", "maroon3", "maroon4", "matte",
    "mediumaquamarine", "mediumblue", "mediumforestgreen", "mediumgoldenrod", "mediumorchid", "mediumorchid1",
    "mediumorchid2", "mediumorchid3", "mediumorchid4", "mediumpurple", "mediumpurple1", "mediumpurple2",
    "mediumpurple3", "mediumpurple4", "mediumseagreen", "mediumslateblue", "mediumspringgreen", "mediumturquoise",
    "mediumvioletred", "midnightblue", "mintcream", "mistyrose", "mistyrose1", "mistyrose2", "mistyrose3",
    "mistyrose4", "moccasin", "navajowhite", "navajowhite1", "navajowhite2", "navajowhite3", "navajowhite4", "navy",
    "navyblue", "none", "oldlace", "olive", "olivedrab", "olivedrab1", "olivedrab2", "olivedrab3", "olivedrab4",
    "opaque", "orange", "orange1", "orange2", "orange3", "orange4", "orangered", "orangered1", "orangered2",
    "orangered3", "orangered4", "orchid", "orchid1", "orchid2", "orchid3", "orchid4", "palegoldenrod", "palegreen",
    "palegreen1", "palegreen2", "palegreen3", "palegreen4", "paleturquoise", "paleturquoise1", "paleturquoise2",
    "paleturquoise3", "paleturquoise4", "palevioletred", "palevioletred1", "palevioletred2", "palevioletred3",
    "palevioletred4", "papayawhip", "peachpuff", "peachpuff1", "peachpuff2", "peachpuff3", "peachpuff4", "peru",
    "pink", "pink1", "pink2", "pink3", "pink4", "plum", "plum1", "plum2", "plum3", "plum4", "powderblue", "purple",
    "purple1", "purple2", "purple3", "purple4", "red", "red1", "red2", "red3", "red4", "rosybrown", "rosybrown1",
    "rosybrown2", "rosybrown3", "rosybrown4", "royalblue", "royalblue1", "royalblue2", "royalblue3", "royalblue4",
    "saddlebrown", "salmon", "salmon1", "salmon2", "salmon3", "salmon4", "sandybrown", "seagreen", "seagreen1",
    "seagreen2", "seagreen3", "seagreen4", "seashell", "seashell1", "seashell2", "seashell3", "seashell4", "sienna",
    "sienna1", "sienna2", "sienna3", "sienna4", "silver", "skyblue", "skyblue1", "skyblue2", "skyblue3", "skyblue4",
    "slateblue", "slateblue1", "slateblue2", "slateblue3", "slateblue4", "slategray", "slategray1", "slategray2",
    "slategray3", "slategray4", "slategrey", "snow", "snow1", "snow2", "snow3", "snow4", "springgreen",
    "springgreen1", "springgreen2", "springgreen3", "springgreen4", "steelblue", "steelblue1", "steelblue2",
    "steelblue3", "steelblue4", "tan", "tan1", "tan2", "tan3", "tan4", "teal", "thistle", "thistle1", "thistle2",
    "thistle3", "thistle4", "tomato", "tomato1", "tomato2", "tomato3", "tomato4", "transparent", "turquoise",
    "turquoise1", "turquoise2", "turquoise3", "turquoise4", "violet", "violetred", "violetred1", "violetred2",
    "violetred3", "violetred4", "wheat", "wheat1", "wheat2", "wheat3", "wheat4", "white", "whitesmoke", "yellow",
    "yellow1", "yellow2", "yellow3", "yellow4", "yellowgreen",
};

// ASCII digits and both cases of a to f; applied to every character after the "#".
bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// ASCII only: bytes of UTF-8 text fall outside both ranges, so a name with an accented letter is
// refused before any lookup.
bool letra(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool cifra(char c) { return c >= '0' && c <= '9'; }

// Called only on a value that starts with "#", so substr(1) never starts past the end. "#FFF"
// leaves "FFF", 3 digits and all hex, so true; "#12345" leaves 5, not an accepted count, so false
// whatever its digits.
bool color_hex(std::string_view v) {
    // Digit counts convert takes after "#"; any other length, including 0 for a bare "#", is
    // refused.
    constexpr std::array<std::size_t, 6> kCifras = {3, 4, 6, 8, 12, 16};
    const auto resto = v.substr(1);
    return std::find(kCifras.begin(), kCifras.end(), resto.size()) != kCifras.end() &&
           std::all_of(resto.begin(), resto.end(), hex);
}

// "rgb(255, 255, 255)": a known function and only numbers inside.
bool color_funcion(std::string_view v) {
    // Compared after lower-casing, so "RGB(1,2,3)" passes like "rgb(1,2,3)".
    constexpr std::string_view kFunciones[] = {"rgb", "rgba", "gray", "hsl", "hsla", "cmyk", "cmyka"};
    // Everything before the first "(" must be the function name exactly: "rgb (1,2,3)" gives "rgb
    // " and "xrgb(1)" gives "xrgb", neither on the list.
    const auto abre = v.find('(');
    // With the last character a ")" and a "(" found before it, abre is at most size minus 2, so
    // the length worked out for dentro below can never wrap around.
    if (abre == std::string_view::npos || !v.ends_with(')')) return false;
    const std::string funcion = minusculas_ascii(v.substr(0, abre));
    if (std::find(std::begin(kFunciones), std::end(kFunciones), funcion) == std::end(kFunciones)) return false;
    // The text between the first "(" and the final ")". For "rgb(255, 255, 255)", size 18 and abre
    // 3 give a length of 18 - 3 - 2 = 13, which is "255, 255, 255".
    const auto dentro = v.substr(abre + 1, v.size() - abre - 2);
    // No letters, "#" or parentheses may appear inside, so a nested call such as "rgb(gray(1))" or
    // a name inside is refused.
    return std::all_of(dentro.begin(), dentro.end(), [](char c) {
        return cifra(c) || c == '.' || c == '%' || c == ',' || c == ' ';
    });
}

}  // namespace

// A name is non-empty, starts with a letter and holds only letters and digits; "gray-50" or
// "50gray" fail here without a lookup.
bool es_nombre_de_color(std::string_view nombre) {
    if (nombre.empty() || !letra(nombre.front())) return false;
    if (!std::all_of(nombre.begin(), nombre.end(), [](char c) { return letra(c) || cifra(c); })) return false;
    // Lower-cased because kNombres holds lower case only: "DarkSlateGray4" is looked up as
    // "darkslategray4".
    const std::string buscado = minusculas_ascii(nombre);
    // binary_search needs kNombres sorted in string_view order, that is by bytes: "gray1",
    // "gray10", "gray100", "gray11" is that order, not the numeric one.
    return std::binary_search(std::begin(kNombres), std::end(kNombres), std::string_view(buscado));
}

// A view over the static array itself, valid for the whole run of the program.
std::span<const std::string_view> nombres_de_color() { return kNombres; }

// The order of tests decides which rule a value meets: anything starting with "#" is judged as hex
// only, and any other value holding a "(" anywhere is judged as a function only, never as a name.
bool es_color_imagemagick(std::string_view v) {
    if (v.starts_with('#')) return color_hex(v);
    // "foo(1)" fails here because "foo" is not a known function, and it is not then tried as a
    // name.
    if (v.find('(') != std::string_view::npos) return color_funcion(v);
    // Words such as "none" and "transparent" are on the list and pass as colours.
    return es_nombre_de_color(v);
}

}  // namespace quendra
