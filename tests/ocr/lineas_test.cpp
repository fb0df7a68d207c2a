// The OCR tools' command lines and the texts around them: exact argument lists, the language list,
// the split of the page's extra arguments, the refusal of the values that would pick a path or a
// program option, the clean-up of Tesseract's text and the input coder by the document's first bytes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "acciones/ocr/herramientas_ocr.h"
#include "acciones/ocr/lineas.h"
#include "acciones/ocr/opciones_imagemagick.h"
#include "util/texto.h"

namespace quendra {
namespace {

using Lista = std::vector<std::string>;

// A call's working folder before it is made: the settings are judged before any folder exists.
const std::filesystem::path kCarpetaNueva = "/nonexistent/quendra-ocr-1-1";

TEST(LineasOcr, ImagenDePagina) {
    EXPECT_EQ(args_pagina_imagemagick(300, {}, "ZIP", {}, "pdf:/d/a.pdf", 0, "/w/pagina_1.png"),
              (Lista{"-density", "300", "-depth", "8", "-compress", "ZIP", "pdf:/d/a.pdf[0]", "/w/pagina_1.png"}));
    EXPECT_EQ(args_pagina_imagemagick(150, {"-a", "b"}, "LZW", {"+c"}, "png:/d/i.png", std::nullopt, "o.tiff"),
              (Lista{"-density", "150", "-a", "b", "-depth", "8", "-compress", "LZW", "+c", "png:/d/i.png", "o.tiff"}));
}

TEST(LineasOcr, TesseractSegunLaVersion) {
    struct Caso {
        std::string version;
        std::optional<std::string> tessdata;
        Lista cola;  // after "-l", the languages
    };
    const Caso casos[] = {
        {"5.00", "/t/tessdata", {"--psm", "6", "--tessdata-dir", "/t/tessdata"}},
        {"5.3", std::nullopt, {"--psm", "6"}},  // a Tesseract 5 refuses "-psm"
        {"10.1", std::nullopt, {"--psm", "6"}},
        {"4.1", "/t/tessdata", {"-psm", "6", "--tessdata-dir", "/t/tessdata"}},
        {"3.02", "/t/tessdata", {"-psm", "6"}},
        {"", std::nullopt, {"-psm", "6"}},
        {"v5", std::nullopt, {"-psm", "6"}},
    };
    for (const auto& c : casos) {
        Lista esperada{"/w/zona_0.png", "/w/texto_0", "-l", "eng+spa"};
        esperada.insert(esperada.end(), c.cola.begin(), c.cola.end());
        EXPECT_EQ(args_tesseract("/w/zona_0.png", "/w/texto_0", "eng+spa", 6, c.version, c.tessdata), esperada)
            << c.version;
    }
    EXPECT_EQ(args_tesseract("i", "o", "eng", -2, "4.1", std::nullopt), (Lista{"i", "o", "-l", "eng", "-psm", "-2"}));
}

TEST(LineasOcr, Idiomas) {
    const std::pair<std::optional<std::string>, std::string> casos[] = {
        {std::nullopt, "eng+spa"}, {"spa", "eng+spa"},         {"  ENG ", "eng"},        {"spa!cat", "eng+spa"},
        {"!", "eng+spa"},          {" \t", "eng+spa"},         {"spa+cat", "eng+spa+cat"}, {"Cat", "eng+cat"},
    };
    for (const auto& [idioma, esperado] : casos) EXPECT_EQ(idiomas_tesseract(idioma), esperado) << idioma.value_or("-");

    for (const char* bueno : {"eng", "eng+spa+cat", "eng+chi_sim", "eng+script/Latin", "eng+sr-latn"}) {
        EXPECT_TRUE(idiomas_validos(bueno)) << bueno;
    }
    for (const char* malo : {"eng+../../tmp/x", "eng+.x", "eng+", "eng++spa", "eng+/x", "eng+a b", "eng+spa;cat", ""}) {
        EXPECT_FALSE(idiomas_validos(malo)) << malo;
    }
}

TEST(LineasOcr, PartirParametros) {
    const std::pair<std::string, Lista> casos[] = {
        {R"(word  "a phrase" "")", {"word", "a phrase", ""}},
        {"   \t\n", {}},
        {"", {}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"(-x "sin cierre y mas)", {"-x", "sin cierre y mas"}},
        {"uno\xC2\xA0" "dos\\tres", {"uno", "dos\\tres"}},  // a no-break space separates, "\" is plain
    };
    for (const auto& [texto, esperada] : casos) EXPECT_EQ(partir_parametros(texto), esperada) << texto;
}

TEST(LineasOcr, ArgumentosDeImageMagickSegunSuSintaxis) {
    // A folder standing for convert's working folder, with a file a value could name.
    const auto carpeta = std::filesystem::temp_directory_path() / ("quendra-opciones-" + std::to_string(::getpid()));
    std::filesystem::create_directories(carpeta);
    std::ofstream(carpeta / "secreto.png") << "x";
    const std::pair<Lista, std::optional<std::string>> casos[] = {
        // OCR preparation passes, "+" forms and option names in any case included.
        {{}, std::nullopt},
        {{"-sampling-factor", "4:2:0"}, std::nullopt},
        {{"-set", "colorspace:auto-grayscale", "off"}, std::nullopt},
        {{"-define", "png:compression-level=9", "-quality", "90"}, std::nullopt},
        {{"-resize", "50%", "+dither", "-colorspace", "Gray", "-Density", "300", "-units", "PixelsPerInch"},
         std::nullopt},
        {{"-morphology", "Close", "Disk:2", "-statistic", "Median", "3x3", "-lat", "10x10-5%"}, std::nullopt},
        {{"-fill", "rgb(255, 255, 255)", "-opaque", "#000000", "+opaque", "white", "-fuzz", "10%"}, std::nullopt},
        {{"+profile", "*", "+repage", "-strip", "-quiet", "+level", "10%", "-deskew", "40%", "-trim"}, std::nullopt},
        {{"+set", "comment", "-channel", "RGB,Sync", "-separate", "-flatten", "-grayscale", "Rec709Luma"},
         std::nullopt},
        // A geometry's trailing area flag, blanks inside free text, a setting by its "option:" name,
        // a -define whose value names nothing in the folder.
        {{"-resize", "2000000@", "-set", "comment", "hola mundo"}, std::nullopt},
        {{"-set", "option:png:compression-level", "9", "-define", "jpeg:q-table=ninguna.xml"}, std::nullopt},
        // Options that read or write a file or run a program, and those not on the list.
        {{"-draw", "image over 0,0 0,0 '/ruta/otra.png'"}, "-draw"},
        {{"-quiet", "+WRITE", "x"}, "+WRITE"},
        {{"-write", "x.png"}, "-write"},
        {{"-texture", "t"}, "-texture"},
        {{"-tile", "t"}, "-tile"},
        {{"-font", "f"}, "-font"},
        {{"-profile", "p"}, "-profile"},
        {{"-clip-mask", "m"}, "-clip-mask"},
        {{"-mask", "m"}, "-mask"},
        {{"-read-mask", "m"}, "-read-mask"},
        {{"-write-mask", "m"}, "-write-mask"},
        {{"-script", "s"}, "-script"},
        {{"-process", "p"}, "-process"},
        {{"+auto-threshold"}, "+auto-threshold"},
        {{"-"}, "-"},
        // Another input where an option should stand: a file, a list, a coder.
        {{"-resize", "50%", "otra.png"}, "otra.png"},
        {{"@lista"}, "@lista"},
        {{"msl:guion"}, "msl:guion"},
        // "+" forms whose values convert's two passes count differently: the second would take the
        // next option's name for a value ("+statistic" takes none in the first and two in the second),
        // and a -set's key and value would become options.
        {{"+statistic", "Median", "3x3"}, "+statistic"},
        {{"+alpha", "-set", "-profile", "x.browse"}, "+alpha"},
        {{"+resize", "-set", "-write", "x.win"}, "+resize"},
        {{"+brightness-contrast", "10x20"}, "+brightness-contrast"},
        {{"+blur"}, "+blur"},
        {{"+border"}, "+border"},
        {{"+colors"}, "+colors"},
        {{"+crop"}, "+crop"},
        {{"+extent"}, "+extent"},
        {{"+lat"}, "+lat"},
        {{"+median"}, "+median"},
        {{"+resample"}, "+resample"},
        {{"+scale"}, "+scale"},
        {{"+shave"}, "+shave"},
        {{"+unsharp"}, "+unsharp"},
        {{"+white-threshold"}, "+white-threshold"},
        // A value that begins like an option; only a signed geometry may.
        {{"-brightness-contrast", "-10x20", "-repage", "+10+20", "-rotate", "-90", "-level", "-.5,90%"}, std::nullopt},
        {{"-set", "-profile", "x.browse"}, "-profile"},
        {{"-set", "+comment", "x"}, "+comment"},
        {{"-set", "comment", "-write"}, "-write"},
        {{"-set", "comment", "+hola"}, "+hola"},
        {{"-set", "option:-x", "1"}, "option:-x"},
        {{"-define", "-x=1"}, "-x=1"},
        {{"-colorspace", "-Gray"}, "-Gray"},
        {{"-morphology", "Close", "-Disk:2"}, "-Disk:2"},
        {{"+profile", "-icc"}, "-icc"},
        {{"-resize", "-x10"}, "-x10"},
        {{"-resize", "-"}, "-"},
        {{"-resize", "x"}, "x"},
        // A colour by its syntax alone: a name of convert's list in any case, "#" and 3, 4, 6, 8, 12
        // or 16 hex digits, or a colour function with numbers inside. Anything else convert would read
        // as an image, its extension picking a delegate program.
        {{"-fill", "none", "-background", "Transparent", "-bordercolor", "gray50", "-opaque", "LightGoldenrod1"},
         std::nullopt},
        {{"-fill", "#fff", "-fill", "#FFFF", "-fill", "#a0b0c0", "-fill", "#a0b0c0d0", "-fill", "#000000000000",
          "-fill", "#0000000000000000"},
         std::nullopt},
        {{"-fill", "rgba(0,0,0,0.5)", "-fill", "gray(50%)", "-fill", "hsl(120, 100%, 50%)", "-fill",
          "HSLA(120,100%,50%,1)", "-fill", "cmyk(0,0,0,100)", "-fill", "cmyka(0,0,0,100,1)"},
         std::nullopt},
        {{"-fill", "x.browse"}, "x.browse"},
        {{"-fill", "x.doc"}, "x.doc"},
        {{"-fill", "x.edit"}, "x.edit"},
        {{"-background", "x.print"}, "x.print"},
        {{"-bordercolor", "pattern:checkerboard"}, "pattern:checkerboard"},
        {{"-opaque", "browse"}, "browse"},
        {{"+opaque", "whitee"}, "whitee"},
        {{"-fill", "1red"}, "1red"},
        {{"-fill", "#12345"}, "#12345"},
        {{"-fill", "#ggg"}, "#ggg"},
        {{"-fill", "rgb(1,2,3"}, "rgb(1,2,3"},
        {{"-fill", "rgb(1;2)"}, "rgb(1;2)"},
        {{"-fill", "rgb(a)"}, "rgb(a)"},
        {{"-fill", "rgb(1)(2)"}, "rgb(1)(2)"},
        {{"-fill", "srgb(1,2,3)"}, "srgb(1,2,3)"},
        {{"-fill", "red.png"}, "red.png"},
        // An option without its values.
        {{"-resize"}, "-resize"},
        {{"-set", "colorspace:auto-grayscale"}, "-set"},
        // Values that name a file, a path, a coder or a delegate, or do not fit their option.
        {{"-fill", "secreto.png"}, "secreto.png"},
        {{"-fill", "text:secreto"}, "text:secreto"},
        {{"-resize", "/etc/passwd"}, "/etc/passwd"},
        {{"-rotate", "90\\x"}, "90\\x"},
        {{"-morphology", "Close", "@nucleo"}, "@nucleo"},
        {{"-define", "delegate:x=y"}, "delegate:x=y"},
        {{"-define", "png:x=msl:y"}, "png:x=msl:y"},
        {{"-set", "comment", "text:secreto"}, "text:secreto"},
        {{"-colorspace", "Gray;x"}, "Gray;x"},
        {{"-density", "trescientos"}, "trescientos"},
        // convert skips blanks before an "@file" list, and reads one in a kernel or a setting; an
        // "@" has no other use but a geometry's area flag at its end.
        {{"-set", "comment", " @secreto.png"}, " @secreto.png"},
        {{"-set", "comment", "\t@secreto.png"}, "\t@secreto.png"},
        {{"-set", "comment", "ana@example.org"}, "ana@example.org"},
        {{"-morphology", "Close", " @nucleo"}, " @nucleo"},
        {{"-resize", "@2000000"}, "@2000000"},
        {{"-resize", "20@00"}, "20@00"},
        // Blanks at either end and control characters, whatever the option.
        {{"-resize", " 50%"}, " 50%"},
        {{"-fill", "white "}, "white "},
        {{"-set", "comment", "dos\nlineas"}, "dos\nlineas"},
        // "%" escapes in free text would echo what convert read ("%c": the comment).
        {{"-set", "comment", "%c"}, "%c"},
        {{"-set", "comment", "al 100%"}, "al 100%"},
        // "-set profile" reads its value as a file, in any case.
        {{"-set", "profile", "icc"}, "profile"},
        {{"-set", "PROFILE", "icc"}, "PROFILE"},
        // A -define value, and "-set option:<name>" alike, is plain text naming nothing in the folder
        // where convert runs: the part after "=" is judged, not the whole.
        {{"-define", "jpeg:q-table=secreto.png"}, "jpeg:q-table=secreto.png"},
        {{"-define", "jpeg:q-table= x"}, "jpeg:q-table= x"},
        {{"-define", "jpeg:q-table=@x"}, "jpeg:q-table=@x"},
        {{"-define", "jpeg:q-table=%c"}, "jpeg:q-table=%c"},
        {{"-set", "option:jpeg:q-table", "secreto.png"}, "secreto.png"},
        {{"-set", "Option:delegate:gs", "x"}, "Option:delegate:gs"},
        // The names of ±set and ±define come from a list, in any case and also as "option:<name>":
        // nothing that connects to a host, moves convert's files, sizes Ghostscript's page or a
        // resize's neighbourhood, or is simply not on it.
        {{"-set", "Comment", "x", "-set", "LABEL", "y", "+set", "comment", "-set", "OPTION:PNG:Exclude-Chunk", "all"},
         std::nullopt},
        {{"-define", "png:compression-filter=5", "-define", "TIFF:predictor=2", "+define", "jpeg:quality",
          "-define", "webp:lossless=true", "-define", "bmp:format=bmp3"},
         std::nullopt},
        {{"-set", "registry:cache:hosts", "127.0.0.1:18557"}, "registry:cache:hosts"},
        {{"-set", "REGISTRY:cache:hosts", "127.0.0.1:18557"}, "REGISTRY:cache:hosts"},
        {{"-set", "option:registry:cache:hosts", "name.example:80"}, "option:registry:cache:hosts"},
        {{"-define", "registry:cache:hosts=127.0.0.1:18557"}, "registry:cache:hosts=127.0.0.1:18557"},
        {{"+define", "registry:cache:hosts"}, "registry:cache:hosts"},
        {{"+set", "registry:cache:hosts"}, "registry:cache:hosts"},
        {{"-set", "registry:temporary-path", "x"}, "registry:temporary-path"},
        {{"-define", "temporary-path=x"}, "temporary-path=x"},
        {{"-define", "cache:hosts=127.0.0.1"}, "cache:hosts=127.0.0.1"},
        {{"-define", "pdf:fit-page=60000x60000"}, "pdf:fit-page=60000x60000"},
        {{"-set", "option:pdf:fit-page", "60000x60000"}, "option:pdf:fit-page"},
        {{"-define", "ps:imagemask"}, "ps:imagemask"},
        {{"-define", "eps:fit-page=1x1"}, "eps:fit-page=1x1"},
        {{"-set", "authenticate", "x"}, "authenticate"},
        {{"-define", "filter:support=1000"}, "filter:support=1000"},
        {{"-define", "png:otra-cosa=1"}, "png:otra-cosa=1"},
        {{"-set", "colorspace:auto-grayscale-x", "off"}, "colorspace:auto-grayscale-x"},
        {{"-set", "option:option:png:format", "png8"}, "option:option:png:format"},
        // Neighbourhoods, at their bounds and past them: radius 10 and sigma 5 of a blur, width and
        // height 21, at most four kernels (a mirrored or rotated one counts as four).
        {{"-blur", "10x5", "-gaussian-blur", "0x5", "-sharpen", "10", "-unsharp", "10x5+1.5+0.05", "+gaussian-blur",
          "x5"},
         std::nullopt},
        {{"-lat", "21x21-5%", "-statistic", "Median", "21x21", "-median", "21", "-median", "21x21"}, std::nullopt},
        {{"-morphology", "Dilate", "Disk:10", "-morphology", "Convolve", "Rectangle:21x21",
          "-morphology", "Convolve", "Gaussian:10x5", "-morphology", "Convolve", "DoG:10,5,5",
          "-morphology", "Convolve", "LoG:10,5", "-morphology", "Convolve", "Blur:10x5+90",
          "-morphology", "Convolve", "Comet:10x5", "-morphology", "Close", "Ring:10,9",
          "-morphology", "Close", "Disk:2;Square:1;Diamond;Octagon:10,2",
          "-morphology", "HitAndMiss", "Edges>", "-morphology", "Thinning", "Skeleton:2",
          "-morphology", "Convolve", "Sobel:90", "-morphology", "Dilate", "3x3: 0,1,0 1,1,1 0,1,0",
          "-morphology", "Dilate", "1,1,1,1,1,1,1,1,1"},
         std::nullopt},
        {{"-blur", "11"}, "11"},
        {{"-blur", "0x5.5"}, "0x5.5"},
        {{"-blur", "x50"}, "x50"},
        {{"-gaussian-blur", "0x50"}, "0x50"},
        {{"+gaussian-blur", "0x6"}, "0x6"},
        {{"-sharpen", "0,6"}, "0,6"},
        {{"-unsharp", "12x1"}, "12x1"},
        {{"-blur", "100%"}, "100%"},
        {{"-blur", "1.2.3x1"}, "1.2.3x1"},
        {{"-lat", "22x10"}, "22x10"},
        {{"-lat", "10x100-5%"}, "10x100-5%"},
        {{"-statistic", "Median", "3x22"}, "3x22"},
        {{"-median", "50"}, "50"},
        {{"-median", "3x50"}, "3x50"},
        {{"-morphology", "Dilate", "Disk:8000"}, "Disk:8000"},
        {{"-morphology", "Dilate", "disk:11"}, "disk:11"},
        {{"-morphology", "Dilate", "Disk:-11"}, "Disk:-11"},
        {{"-morphology", "Dilate", "Disk:100"}, "Disk:100"},
        {{"-morphology", "Dilate", "Disk: 1 0 0"}, "Disk: 1 0 0"},
        {{"-morphology", "Convolve", "Rectangle:16000x16000"}, "Rectangle:16000x16000"},
        {{"-morphology", "Convolve", "Rectangle:3x22"}, "Rectangle:3x22"},
        {{"-morphology", "Convolve", "Gaussian:0x50"}, "Gaussian:0x50"},
        {{"-morphology", "Convolve", "DoG:3,1,6"}, "DoG:3,1,6"},
        {{"-morphology", "Convolve", "LoG:0,6"}, "LoG:0,6"},
        {{"-morphology", "Convolve", "Blur:0x6"}, "Blur:0x6"},
        {{"-morphology", "Convolve", "Comet:20x1"}, "Comet:20x1"},
        {{"-morphology", "Close", "Ring:3,11"}, "Ring:3,11"},
        {{"-morphology", "Close", "Disk:2;Disk:2;Disk:2;Disk:2;Disk:2"}, "Disk:2;Disk:2;Disk:2;Disk:2;Disk:2"},
        {{"-morphology", "Close", "Disk:2;Rectangle:3x3>"}, "Disk:2;Rectangle:3x3>"},
        {{"-morphology", "Close", "Disk:2;"}, "Disk:2;"},
        {{"-morphology", "Close", "Disco:2"}, "Disco:2"},
        {{"-morphology", "Close", "Disk:1e4"}, "Disk:1e4"},
        {{"-morphology", "Dilate", "22x1: 1"}, "22x1: 1"},
        {{"-morphology", "Dilate", "1x22+0+0: 1"}, "1x22+0+0: 1"},
        {{"-morphology", "Dilate", "21x21: 1", "-morphology", "Dilate", "21x21+10+10: 1"}, std::nullopt},
        // Densities from 1 to 600 dots per inch, of -density and -resample alike.
        {{"-density", "1", "-density", "600", "-density", "150x600", "-resample", "600", "-resample", "x300"},
         std::nullopt},
        {{"-density", "601"}, "601"},
        {{"-density", "1200"}, "1200"},
        {{"-density", "300x1200"}, "300x1200"},
        {{"-resample", "601"}, "601"},
        {{"-density", "20000"}, "20000"},
        {{"-density", "0"}, "0"},
        {{"-density", "300x0"}, "300x0"},
        {{"-density", "0.5"}, "0.5"},
        {{"-resample", "1300"}, "1300"},
        // -crop cuts one region, given with its offset; without one, or by a count, it cuts the
        // whole image into tiles, one image each.
        {{"-crop", "600x200+0+0", "-crop", "50%x25%+10-5", "-crop", "10.5x20+3.5+0"}, std::nullopt},
        {{"-crop", "1x1"}, "1x1"},
        {{"-crop", "100x100"}, "100x100"},
        {{"-crop", "50%"}, "50%"},
        {{"-crop", "2480x3508@"}, "2480x3508@"},
        {{"-crop", "2x2@+0+0"}, "2x2@+0+0"},
        {{"-crop", "100x100+0"}, "100x100+0"},
        {{"-crop", "100+0+0"}, "100+0+0"},
        {{"-crop", "x100+0+0"}, "x100+0+0"},
        {{"-crop", "100x100+0+0+0"}, "100x100+0+0+0"},
        {{"-crop", "100x100+0+0!"}, "100x100+0+0!"},
        {{"-crop", "100x100+0+0^"}, "100x100+0+0^"},
    };
    for (const auto& [args, esperado] : casos) {
        std::string lista;
        for (const auto& a : args) lista += a + " ";
        EXPECT_EQ(argumento_no_admitido(args, carpeta), esperado) << lista;
    }
    std::filesystem::remove_all(carpeta);
}

TEST(LineasOcr, LimpiezaDelTexto) {
    const std::pair<std::string, std::string> casos[] = {
        {"\n\nmun- do\f", "mundo"},
        {" a b \t", " a b \t"},
        {std::string("x\0y\r\n", 5), "xy"},
        {"a-- b", "a-b"},
        {"\f\r\n", ""},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(limpiar_texto_ocr(texto), esperado) << texto;
}

TEST(LineasOcr, CoderPorLaFirma) {
    const std::pair<std::string, std::optional<std::string_view>> casos[] = {
        {"%PDF-1.7", "pdf"},
        {"\x89PNG\r\n\x1a\nresto", "png"},
        {"\xFF\xD8\xFF\xE0", "jpeg"},
        {std::string("II*\0", 4), "tiff"},
        {std::string("MM\0*", 4), "tiff"},
        {"GIF89a", "gif"},
        {"BMxx", "bmp"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
        {std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
        {"push graphic-context", std::nullopt},  // a drawing script chosen by its contents
        {"<svg", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [contenido, esperado] : casos) EXPECT_EQ(coder_por_firma(contenido), esperado) << contenido;
}

TEST(AjustesOcr, ValoresPorDefectoYConservados) {
    const auto a = resolver_ajustes_ocr(ConfigOcr{}, kCarpetaNueva);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->dpi, 300u);
    EXPECT_EQ(a->idiomas, "eng+spa");
    EXPECT_EQ(a->ext, "png");
    EXPECT_EQ(a->compresion, "ZIP");
    EXPECT_FALSE(a->extender_area);
    EXPECT_EQ(a->tesseract_ver, "5.00");
    EXPECT_EQ(a->imagemagick_ver, "6.8.9");
    EXPECT_TRUE(a->previos.empty() && a->posteriores.empty());

    ConfigOcr c;
    c.dpi = 200;
    c.ext = "TIFF";
    c.compresion = "";
    c.img_ocr = "-colorspace Gray";
    c.tesseract_ver = "4.1";
    const auto b = resolver_ajustes_ocr(c, kCarpetaNueva);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->ext, "tiff");
    EXPECT_EQ(b->compresion, "");  // a present value stays, also an empty one
    EXPECT_EQ(b->previos, (Lista{"-colorspace", "Gray"}));
    EXPECT_EQ(b->tesseract_ver, "4.1");

    // Every raster format Tesseract reads, in any case; an empty ImageMagick version stays empty (the
    // search then takes the unversioned folder); settings that look like coder prefixes are settings.
    for (const char* ext : {"PNG", "tif", "TIFF", "jpg", "JPEG", "bmp", "gif", "webp", "pnm", "pbm", "pgm", "ppm"}) {
        ConfigOcr e;
        e.ext = ext;
        const auto r = resolver_ajustes_ocr(e, kCarpetaNueva);
        ASSERT_TRUE(r) << ext << ": " << r.error();
        EXPECT_EQ(r->ext, minusculas_ascii(ext));
    }
    ConfigOcr d;
    d.imagemagick_ver = "";
    d.img_ocr = "-sampling-factor 4:2:0";
    d.param_ocr = "-set colorspace:auto-grayscale off";
    const auto v = resolver_ajustes_ocr(d, kCarpetaNueva);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->imagemagick_ver, "");
    EXPECT_EQ(v->previos, (Lista{"-sampling-factor", "4:2:0"}));
    EXPECT_EQ(v->posteriores, (Lista{"-set", "colorspace:auto-grayscale", "off"}));
}

TEST(AjustesOcr, ValoresDeLaPaginaRechazados) {
    struct Caso {
        ConfigOcr config;
        std::string error;
    };
    auto con = [](auto campo, std::string valor) {
        ConfigOcr c;
        c.*campo = std::move(valor);
        return c;
    };
    const Caso casos[] = {
        {con(&ConfigOcr::imagemagick_ver, "../.."), "version de ImageMagick no valida"},
        {con(&ConfigOcr::imagemagick_ver, "6.8.9/../../x"), "version de ImageMagick no valida"},
        {con(&ConfigOcr::ext, "png/../x"), "extension no valida"},
        {con(&ConfigOcr::ext, ""), "extension no valida"},
        // Coders that start a viewer, an editor or another program, and formats Tesseract does not read.
        {con(&ConfigOcr::ext, "show"), "extension no valida"},
        {con(&ConfigOcr::ext, "WIN"), "extension no valida"},
        {con(&ConfigOcr::ext, "launch"), "extension no valida"},
        {con(&ConfigOcr::ext, "trace"), "extension no valida"},
        {con(&ConfigOcr::ext, "pdf"), "extension no valida"},
        {con(&ConfigOcr::ext, "msl"), "extension no valida"},
        {con(&ConfigOcr::img_ocr, "-draw \"image over 0,0 0,0 '/ruta/otra.png'\""),
         "argumento de ImageMagick no admitido: -draw"},
        {con(&ConfigOcr::compresion, "-write"), "compresion no valida"},
        {con(&ConfigOcr::img_ocr, "-write /tmp/x.png"), "argumento de ImageMagick no admitido: -write"},
        {con(&ConfigOcr::param_ocr, "@/tmp/args"), "argumento de ImageMagick no admitido: @/tmp/args"},
        {con(&ConfigOcr::param_ocr, "\"msl:/tmp/a b\""), "argumento de ImageMagick no admitido: msl:/tmp/a b"},
        {con(&ConfigOcr::param_ocr, "-set comment \" @.netrc\" -set profile \"%c\""),
         "argumento de ImageMagick no admitido:  @.netrc"},
        {con(&ConfigOcr::idioma, "../../tmp/x"), "idioma no valido"},
        {con(&ConfigOcr::img_ocr, "-density 20000"), "argumento de ImageMagick no admitido: 20000"},
        {con(&ConfigOcr::param_ocr, "-set registry:cache:hosts 127.0.0.1:18557 -resize 16000x8000!"),
         "argumento de ImageMagick no admitido: registry:cache:hosts"},
    };
    for (const auto& c : casos) {
        const auto r = resolver_ajustes_ocr(c.config, kCarpetaNueva);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    // Ghostscript renders the page at the dpi before any limit of convert's applies: 1 to 600.
    for (const std::uint32_t dpi : {0u, 601u, 1200u, 20000u, 4294967295u}) {
        ConfigOcr c;
        c.dpi = dpi;
        EXPECT_EQ(resolver_ajustes_ocr(c, kCarpetaNueva), std::unexpected(std::string("dpi no valido"))) << dpi;
    }
    for (const std::uint32_t dpi : {1u, 150u, 600u}) {
        ConfigOcr c;
        c.dpi = dpi;
        const auto r = resolver_ajustes_ocr(c, kCarpetaNueva);
        ASSERT_TRUE(r) << dpi << ": " << r.error();
        EXPECT_EQ(r->dpi, dpi);
    }
}

}  // namespace
}  // namespace quendra
