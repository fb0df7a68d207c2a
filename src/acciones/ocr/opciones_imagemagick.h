#pragma once
// The page's extra ImageMagick arguments, read the way convert reads them: each option by its name
// (case ignored) with the number of values its "-" or "+" form takes. Only the image settings and
// operators that prepare a page for OCR are admitted; whatever reads or writes a file or runs a
// program is not among them, and no value may name a file: no path, no "@" file list, no "%"
// escape that could echo what was read, and nothing that stands in the folder where convert runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quendra {

// The densities a page may ask for, in dots per inch: its dpi and the values of -density and
// -resample. Ghostscript renders a page at the density before any limit of convert's applies, and an
// A4 page at the largest (4961x7016 pixels) fits in the policy's limits and Tesseract reads it within
// the memory limit of every reading tool; at 1200 dpi it fits in neither.
inline constexpr std::uint32_t kDensidadMinima = 1;
inline constexpr std::uint32_t kDensidadMaxima = 600;

// Neighbourhoods, which convert neither counts against its memory limit nor ends in time: the radius
// and sigma of -blur, -gaussian-blur, -sharpen, -unsharp and of morphology kernels; the width and
// height of -lat, -statistic, -median and of morphology kernels; how many kernels a -morphology takes.
inline constexpr double kRadioMaximo = 10;
inline constexpr double kLadoMaximo = 21;
inline constexpr double kSigmaMaxima = 5;
inline constexpr int kNucleosMaximos = 4;

// The first argument that is not admitted: an option that is not on the list (or a "+" form it does
// not have, or one whose count of values convert's two passes over the arguments do not agree on), a
// word where an option should stand (another input), an option without its values, or a value that
// does not fit its option (a colour that is not one by its syntax), begins with "-" or "+" (but a
// signed geometry), holds a control character, a blank at either end or a path separator, holds "@"
// (but as a geometry's trailing area flag), carries a coder prefix or a "%" where the option takes
// free text, or names an existing file or folder relative to `carpeta` (the call's own folder, where
// convert runs), or a density or neighbourhood past its bound above, or a -crop that is not one
// region with its offset ("WxH+X+Y": no tile list). The names of ±set and ±define
// (also as "option:<name>", case ignored) come from a short list of image attributes and page image
// format settings; the value of "-set option:<name>" and of "-define <name>=<value>" is free text
// that names nothing in `carpeta`. None when every argument is admitted.
// Each admitted form ("-resize", "+repage") with the number of values convert takes after it.
struct FormaImagemagick {
    std::string forma;
    int valores = 0;
};
std::vector<FormaImagemagick> formas_imagemagick_admitidas();

std::optional<std::string> argumento_no_admitido(const std::vector<std::string>& argumentos,
                                                 const std::filesystem::path& carpeta);

}  // namespace quendra
