/*
 * Turns a page's OCR settings into checked values, finds convert, Tesseract, Ghostscript and
 * pdfinfo, and runs them through ejecutar_con_ghostscript in the call's working folder (`lugar`)
 * with its stop token. resolver_ajustes_ocr comes first, and its AjustesOcr feeds
 * buscar_herramientas_ocr and leer_con_tesseract. ejecutar_convert will not run without a call
 * folder and builds the ImageMagick surroundings again on each run. pagina_desmedida can refuse an
 * oversized PDF page before convert renders it, and fallo_de_pagina rewrites a convert failure
 * afterwards so that it names the page's size. limpiar_restos_lectura removes the working folders
 * that killed processes left behind.
 */
#include "acciones/ocr/herramientas_ocr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "acciones/carpetas_trabajo.h"
#include "acciones/lectura/documento.h"
#include "acciones/lectura/zonas.h"
#include "acciones/ocr/ejecutor.h"
#include "acciones/ocr/lineas.h"
#include "acciones/herramientas/descubrimiento.h"
#include "acciones/ocr/localizadores.h"
#include "acciones/ocr/opciones_imagemagick.h"
#include "acciones/ocr/politica_imagemagick.h"
#include "plataforma/ficheros.h"
#include "plataforma/procesos.h"
#include "plataforma/restos.h"
#include "util/texto.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

// ASCII letters and digits only, so an empty text passes.
bool letras_y_cifras(std::string_view texto) {
    return std::all_of(texto.begin(), texto.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The extension names the output coder, and some coders start programs ("show" a viewer, "launch"
// an editor): only raster formats that Tesseract reads.
bool extension_de_imagen(std::string_view ext) {
    // The extension is compared in lower case, since resolver_ajustes_ocr lowers it first, so
    // "PNG" and "png" both match "png".
    constexpr std::string_view kFormatos[] = {"png", "tif", "tiff", "jpg", "jpeg", "bmp", "gif",
                                              "webp", "pnm", "pbm", "pgm", "ppm"};
    return std::find(std::begin(kFormatos), std::end(kFormatos), ext) != std::end(kFormatos);
}

// The density Ghostscript renders a page at: the last -density (or +density, 72) of the command's
// options, as "X" or "XxY". An unreadable value counts as the largest admitted.
std::pair<double, double> densidad_de(const std::vector<std::string>& args) {
    // With no density option, Ghostscript's own 72 dpi applies to both axes.
    std::pair<double, double> d{72, 72};
    const auto leer = [](std::string_view t, double& v) {
        const std::string texto(t);
        char* fin = nullptr;
        v = std::strtod(texto.c_str(), &fin);
        return fin != texto.c_str() && *fin == '\0' && std::isfinite(v) && v > 0;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string opcion = minusculas_ascii(args[i]);
        // "+density" resets to 72 without consuming a value. A later -density still replaces it,
        // because only the last option counts.
        if (opcion == "+density") d = {72, 72};
        if (opcion != "-density" || i + 1 >= args.size()) continue;
        const std::string_view valor = args[++i];
        const auto x = valor.find_first_of("xX");
        double a = 0, b = 0;
        // Any unreadable value (empty, non-numeric, trailing text, zero, negative, infinite) is
        // taken as kDensidadMaxima, which makes the size check stricter, never looser. For
        // example, "300x150" gives (300, 150), "300" gives (300, 300), and "abcx150" gives
        // (kDensidadMaxima, 150).
        if (!leer(valor.substr(0, x), a)) a = kDensidadMaxima;
        if (x == std::string_view::npos) {
            b = a;
        } else if (!leer(valor.substr(x + 1), b)) {
            b = kDensidadMaxima;
        }
        d = {a, b};
    }
    return d;
}

// "Page    3 MediaBox:     0.00     0.00   595.00   842.00": the box's width and height.
std::optional<std::pair<double, double>> caja_de_pagina(const std::string& salida) {
    // Only the first "Page" line carrying "MediaBox:" is used. If its four numbers don't parse,
    // the answer is none rather than a look at later lines.
    std::istringstream lineas(salida);
    for (std::string linea; std::getline(lineas, linea);) {
        const auto p = linea.find("MediaBox:");
        if (!linea.starts_with("Page") || p == std::string::npos) continue;
        // 9 is the length of "MediaBox:", so the stream starts at the first coordinate.
        std::istringstream numeros(linea.substr(p + 9));
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // The absolute differences make a box given with swapped corners still yield a positive
        // width and height, for example 595 x 842 from "0 0 595 842".
        if (!(numeros >> x1 >> y1 >> x2 >> y2)) return std::nullopt;
        return std::pair{std::fabs(x2 - x1), std::fabs(y2 - y1)};
    }
    return std::nullopt;
}

std::string cifra(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

// A whole number as digits (any size a box may declare, in its own notation past what digits show).
std::string entero(double v) {
    // Callers pass only rounded or ceiled non-negative values. Below 1e15 the uint64 cast is exact
    // and prints plain digits; larger values fall back to the stream's notation.
    if (v < 1e15) return std::to_string(static_cast<std::uint64_t>(v));
    return cifra(v);
}

}  // namespace

std::expected<AjustesOcr, std::string> resolver_ajustes_ocr(const ConfigOcr& config, const fs::path& carpeta) {
    AjustesOcr a;
    a.dpi = config.dpi.value_or(300);
    a.idiomas = idiomas_tesseract(config.idioma);
    // The extension is lowered before extension_de_imagen checks it, and it stays lowered for use
    // as the output name.
    a.ext = minusculas_ascii(config.ext.value_or("PNG"));
    a.previos = partir_parametros(config.img_ocr.value_or(""));
    a.posteriores = partir_parametros(config.param_ocr.value_or(""));
    a.compresion = config.compresion.value_or("ZIP");
    a.extender_area = config.extender_area.value_or(false);
    a.tesseract_ver = version_tesseract(config);
    a.imagemagick_ver = version_imagemagick(config);

    // An empty version searches the plain "ImageMagick" folder, as an unversioned install has it.
    if (!a.imagemagick_ver.empty() && !version_imagemagick_valida(a.imagemagick_ver)) {
        return std::unexpected(std::string("version de ImageMagick no valida"));
    }
    // Every check follows the defaults, so an absent setting is validated as its default (300 dpi,
    // "png", "ZIP", an empty argument list).
    if (a.dpi < kDensidadMinima || a.dpi > kDensidadMaxima) return std::unexpected(std::string("dpi no valido"));
    if (!extension_de_imagen(a.ext)) return std::unexpected(std::string("extension no valida"));
    if (!letras_y_cifras(a.compresion)) return std::unexpected(std::string("compresion no valida"));
    // convert runs in the call's folder, where it looks for relative names; never ours, whose
    // contents a refusal would tell the page.
    for (const auto* lista : {&a.previos, &a.posteriores}) {
        // Both argument lists are checked against the call's folder. The first refused argument is
        // named in the failure.
        if (auto malo = argumento_no_admitido(*lista, carpeta)) {
            return std::unexpected("argumento de ImageMagick no admitido: " + *malo);
        }
    }
    if (!idiomas_validos(a.idiomas)) return std::unexpected(std::string("idioma no valido"));
    return a;
}

std::expected<HerramientasOcr, std::string> buscar_herramientas_ocr(const AjustesOcr& ajustes) {
    HerramientasOcr h;
    auto convert = buscar_imagemagick(ajustes.imagemagick_ver);
    if (!convert) return std::unexpected(std::string("no se encuentra ImageMagick (convert)"));
    h.convert = std::move(*convert);
    auto carpeta = buscar_tesseract(ajustes.tesseract_ver);
    if (!carpeta) return std::unexpected(std::string("no se encuentra Tesseract"));
    h.tesseract = programa_tesseract(*carpeta);
    h.tessdata = tessdata_de(*carpeta);
    h.carpeta_gs = buscar_ghostscript();
    // pdfinfo is looked for only in the folder of Poppler's pdftotext, and only a regular file
    // there is kept. Otherwise pagina_desmedida answers none for every page.
    if (auto pdftotext = buscar_pdftotext_poppler()) {
        auto pdfinfo = pdftotext->parent_path() / nombre_programa("pdfinfo");
        if (es_fichero(pdfinfo)) h.pdfinfo = std::move(pdfinfo);
    }
    return h;
}

std::expected<std::string, std::string> entrada_documento(const fs::path& ruta, std::string_view contenido) {
    // The coder comes from the content's leading bytes, not from the file's extension. The
    // absolute path keeps a relative name starting with "-" from reading as an option, giving for
    // example "pdf:/…/doc.pdf".
    const auto coder = coder_por_firma(contenido);
    if (!coder) return std::unexpected(std::string("formato de imagen no admitido"));
    std::error_code ec;
    const auto absoluta = fs::absolute(ruta, ec);
    if (ec) return std::unexpected(ec.message());
    // The path's own bytes: a repaired text would name another file.
    return entrada_imagemagick(*coder, absoluta.string());
}

std::expected<std::string, std::string> ejecutar_convert(const HerramientasOcr& h,
                                                         const std::vector<std::string>& argumentos,
                                                         const LugarHerramienta& lugar, std::stop_token parada,
                                                         std::chrono::milliseconds limite) {
    // Never in our own folder, nor with our PATH or without our policy.
    if (!lugar.carpeta) return std::unexpected(std::string("ImageMagick solo se ejecuta en la carpeta de una lectura"));
    // The surroundings are rebuilt on each call inside the call's folder. A failure to prepare
    // them is returned as it is, without running convert.
    const auto imagemagick = preparar_imagemagick(*lugar.carpeta, h.carpeta_gs);
    if (!imagemagick) return std::unexpected(imagemagick.error());
    return ejecutar_con_ghostscript(h.convert, argumentos, *imagemagick, lugar, std::move(parada), limite);
}

std::string fallo_de_pagina(const HerramientasOcr& h, const std::string& entrada, std::optional<std::int64_t> indice,
                            bool es_pdf, std::uint32_t dpi, const LugarHerramienta& lugar, std::stop_token parada,
                            std::chrono::milliseconds limite, std::string error) {
    // Three failures count as "did not fit": the runner's out-of-memory text for convert, and two
    // messages from ImageMagick's own limits. Every other error is returned unchanged.
    const bool sin_cabida = error == fallo_sin_memoria(h.convert.string()) ||
                            error.find("cache resources exhausted") != std::string::npos ||
                            error.find("width or height exceeds limit") != std::string::npos;
    if (!sin_cabida) return error;
    // At 72 dpi a PDF page's pixels are its points, and any page fits.
    std::string pagina = entrada;
    // The index uses ImageMagick's zero-based "[n]" frame syntax, as args_pagina_imagemagick
    // writes it, so that the size asked is that of the failed page.
    if (indice) pagina += "[" + std::to_string(*indice) + "]";
    const auto tamano =
        ejecutar_convert(h, {"-density", "72", "-ping", pagina, "-format", "%wx%h\n", "info:"}, lugar, parada, limite);
    if (!tamano) return error;
    const std::string linea = recortar_espacios(std::string_view(*tamano).substr(0, tamano->find('\n')));
    const auto x = linea.find('x');
    std::uint64_t ancho = 0, alto = 0;
    // The whole field must be digits. An empty, partial or overflowing number rejects the line,
    // and the original error is returned.
    const auto leer = [](std::string_view t, std::uint64_t& n) {
        const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        return ec == std::errc() && fin == t.data() + t.size() && !t.empty();
    };
    if (x == std::string::npos || !leer(std::string_view(linea).substr(0, x), ancho) ||
        !leer(std::string_view(linea).substr(x + 1), alto)) {
        return error;
    }
    const std::string medida = std::to_string(ancho) + "x" + std::to_string(alto);
    std::string texto = "la pagina mide " + medida;
    if (es_pdf) {
        // Points to pixels, rounded to the nearest: 595 pt at 600 dpi gives (357000 + 36) / 72 =
        // 4958, and 842 pt gives 7017.
        const auto a_pixeles = [dpi](std::uint64_t puntos) { return std::to_string((puntos * dpi + 36) / 72); };
        texto += " puntos (" + a_pixeles(ancho) + "x" + a_pixeles(alto) + " pixeles a " + std::to_string(dpi) + " dpi)";
    } else {
        texto += " pixeles";
    }
    return texto + " y su imagen no cabe en los limites de memoria: " + error;
}

std::optional<std::string> pagina_desmedida(const HerramientasOcr& h, const std::string& documento,
                                            std::int64_t indice, const std::vector<std::string>& args,
                                            const LugarHerramienta& lugar, std::stop_token parada) {
    if (!h.pdfinfo) return std::nullopt;
    // pdfinfo counts pages from 1 while `indice` counts from 0, so index 2 asks for page 3 with -f
    // 3 -l 3.
    const std::string pagina = std::to_string(indice + 1);
    const auto salida = ejecutar_con_ghostscript(*h.pdfinfo, {"-f", pagina, "-l", pagina, "-box", documento},
                                                 std::nullopt, lugar, std::move(parada), kLimiteImagemagick);
    if (!salida) return std::nullopt;
    const auto caja = caja_de_pagina(*salida);
    if (!caja) return std::nullopt;
    // The density is read from the very arguments convert will get, so a -density inside the
    // page's extra options is honoured.
    const auto [dx, dy] = densidad_de(args);
    // Rounded up, as a rendered page does not lose a partial pixel. For example, a 595 x 842 pt
    // box at 300 dpi gives ceil(2479.17) = 2480 by ceil(3508.33) = 3509.
    const double ancho = std::ceil(caja->first * dx / 72);
    const double alto = std::ceil(caja->second * dy / 72);
    const auto lado = static_cast<double>(kLadoMaximoImagen);
    // Both the side limit and the area limit are checked. Doubles avoid overflowing the product of
    // two large sides.
    if (ancho <= lado && alto <= lado && ancho * alto <= static_cast<double>(kAreaMaximaImagen)) return std::nullopt;
    // One number when both axes share the density, "XxY" otherwise, written as cifra prints it.
    const std::string densidad = dx == dy ? cifra(dx) : cifra(dx) + "x" + cifra(dy);
    return "la pagina mide " + entero(std::round(caja->first)) + "x" + entero(std::round(caja->second)) + " puntos (" +
           entero(ancho) + "x" + entero(alto) + " pixeles a " + densidad +
           " dpi) y su imagen pasa de lo que admite ImageMagick (" + std::to_string(kLadoMaximoImagen) +
           " pixeles de lado y " + std::to_string(kAreaMaximaImagen / 1'000'000) + " megapixeles)";
}

std::expected<std::string, std::string> leer_con_tesseract(const HerramientasOcr& h, const AjustesOcr& a,
                                                           const fs::path& imagen, const fs::path& base,
                                                           std::int64_t psm, const LugarHerramienta& lugar,
                                                           std::stop_token parada) {
    std::optional<std::string> tessdata;
    if (h.tessdata) tessdata = h.tessdata->string();
    // The tessdata folder is passed only when one was found. args_tesseract also leaves it out for
    // version 3.02.
    const auto args = args_tesseract(imagen.string(), base.string(), a.idiomas, psm, a.tesseract_ver, tessdata);
    const auto corrida = ejecutar_con_ghostscript(h.tesseract, args, std::nullopt, lugar, std::move(parada));
    fs::path texto = base;
    texto += ".txt";
    // The text file is read and deleted before the run's result is judged, so it never stays
    // behind whatever the outcome.
    auto bytes = leer_fichero_entero(texto);
    std::error_code ec;
    fs::remove(texto, ec);
    // Tesseract opens its text file before it reads the image: a run that failed (out of memory, a
    // crash, an image it cannot read, the time limit) leaves it empty. Only text it did write counts
    // as the zone's answer; an empty text is the answer only of a run that succeeded.
    if (!corrida && corrida.error() == fallo_sin_memoria(h.tesseract.string())) return std::unexpected(corrida.error());
    // Besides the out-of-memory case above, a failed run still answers with any non-blank text it
    // wrote. A successful run answers even with an empty text.
    if (bytes) {
        auto leido = limpiar_texto_ocr(utf8_reparado(*bytes));
        if (corrida || !recortar_espacios(leido).empty()) return leido;
    }
    // A failed run with no readable text, or only blank text, reports the run's own failure.
    if (!corrida) return std::unexpected(corrida.error());
    return std::unexpected(std::string("Tesseract no genero texto"));
}

void borrar_carpeta_ocr(const fs::path& carpeta) {
    std::error_code ec;
    fs::remove_all(carpeta, ec);
}

std::size_t limpiar_restos_lectura(const fs::path& base) {
    // Names the owner carried in a working folder's name. The zone folders use the shared
    // "{prefix}-" form; the whole-document folder gets its own parser.
    const DuenoResto dueno = [](std::string_view nombre) -> std::optional<DuenoNombre> {
        for (const std::string_view prefijo : {kCarpetaZonasOcr, kCarpetaZonasTexto}) {
            if (auto d = dueno_tras_prefijo(nombre, std::string(prefijo) + "-")) return d;
        }
        // The whole-document folder carries the key (digits) before its owner: "{key}-{mark}", or
        // "{key}-{pid}" as earlier versions named it.
        const std::string prefijo = std::string(kCarpetaOcrDoc) + "-";
        if (!nombre.starts_with(prefijo)) return std::nullopt;
        const std::string_view resto = nombre.substr(prefijo.size());
        const auto guion = resto.find('-');
        // The key must be a non-empty run of digits followed by '-'. For example, "…-12-xyz"
        // passes, while "…--xyz" and "…-1a-xyz" do not.
        if (guion == std::string_view::npos || guion == 0) return std::nullopt;
        if (resto.substr(0, guion).find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        const std::string_view dueno_texto = resto.substr(guion + 1);
        // An owner text that itself holds '-' is read as a process mark. A bare one is read as a
        // pid.
        if (dueno_texto.find('-') != std::string_view::npos) return dueno_de_marca(dueno_texto);
        return dueno_de_pid(dueno_texto);
    };
    // The programs a killed run left (convert, its Ghostscript, Tesseract) work in its folder still:
    // they go first, so that nothing writes there once it is gone.
    const auto terminar_programas = [](const fs::path& carpeta, const std::function<bool(std::string_view)>& muerto) {
        std::error_code ec;
        for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
            std::error_code e;
            // symlink_status keeps a link that points at a directory from being followed, so only
            // real subfolders have their programs ended.
            if (muerto(it->path().filename().string()) && fs::is_directory(fs::symlink_status(it->path(), e))) {
                terminar_procesos_en_carpeta(it->path());
            }
        }
    };
    const auto de_muerto = [&dueno](std::string_view nombre) {
        const auto d = dueno(nombre);
        return d && dueno_muerto(*d);
    };
    // Programs are ended before any folder is removed, so that nothing writes into a folder while
    // it is being deleted.
    terminar_programas(base, de_muerto);
    std::size_t hechos = limpiar_restos(base, dueno);
    // Extractions and zone readings work in a folder of their process's own, named by its mark.
    for (const std::string_view familia : {kCarpetaContenido, kCarpetaLectura}) {
        // These two families name each subfolder by its process mark alone, so
        // marca_de_proceso_muerto decides for them without the prefix parsing above.
        terminar_programas(base / familia, marca_de_proceso_muerto);
        hechos += limpiar_restos_si(base / familia, marca_de_proceso_muerto);
    }
    return hechos;
}

}  // namespace quendra
