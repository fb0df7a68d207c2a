#include "acciones/ocr/herramientas_ocr.h"

#include <algorithm>
#include <charconv>

#include "acciones/lectura/zonas.h"
#include "acciones/ocr/ejecutor.h"
#include "acciones/ocr/lineas.h"
#include "acciones/ocr/localizadores.h"
#include "acciones/ocr/opciones_imagemagick.h"
#include "acciones/ocr/politica_imagemagick.h"
#include "plataforma/ficheros.h"
#include "util/texto.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

bool letras_y_cifras(std::string_view texto) {
    return std::all_of(texto.begin(), texto.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The extension names the output coder, and some coders start programs ("show" a viewer, "launch"
// an editor): only raster formats that Tesseract reads.
bool extension_de_imagen(std::string_view ext) {
    constexpr std::string_view kFormatos[] = {"png", "tif", "tiff", "jpg", "jpeg", "bmp", "gif",
                                              "webp", "pnm", "pbm", "pgm", "ppm"};
    return std::find(std::begin(kFormatos), std::end(kFormatos), ext) != std::end(kFormatos);
}

}  // namespace

std::expected<AjustesOcr, std::string> resolver_ajustes_ocr(const ConfigOcr& config, const fs::path& carpeta) {
    AjustesOcr a;
    a.dpi = config.dpi.value_or(300);
    a.idiomas = idiomas_tesseract(config.idioma);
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
    if (a.dpi < kDensidadMinima || a.dpi > kDensidadMaxima) return std::unexpected(std::string("dpi no valido"));
    if (!extension_de_imagen(a.ext)) return std::unexpected(std::string("extension no valida"));
    if (!letras_y_cifras(a.compresion)) return std::unexpected(std::string("compresion no valida"));
    // convert runs in the call's folder, where it looks for relative names; never ours, whose
    // contents a refusal would tell the page.
    for (const auto* lista : {&a.previos, &a.posteriores}) {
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
    return h;
}

std::expected<std::string, std::string> entrada_documento(const fs::path& ruta, std::string_view contenido) {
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
    const auto imagemagick = preparar_imagemagick(*lugar.carpeta, h.carpeta_gs);
    if (!imagemagick) return std::unexpected(imagemagick.error());
    return ejecutar_con_ghostscript(h.convert, argumentos, *imagemagick, lugar, std::move(parada), limite);
}

std::string fallo_de_pagina(const HerramientasOcr& h, const std::string& entrada, std::optional<std::int64_t> indice,
                            bool es_pdf, std::uint32_t dpi, const LugarHerramienta& lugar, std::stop_token parada,
                            std::chrono::milliseconds limite, std::string error) {
    const bool sin_cabida = error == fallo_sin_memoria(h.convert.string()) ||
                            error.find("cache resources exhausted") != std::string::npos ||
                            error.find("width or height exceeds limit") != std::string::npos;
    if (!sin_cabida) return error;
    // At 72 dpi a PDF page's pixels are its points, and any page fits.
    std::string pagina = entrada;
    if (indice) pagina += "[" + std::to_string(*indice) + "]";
    const auto tamano =
        ejecutar_convert(h, {"-density", "72", "-ping", pagina, "-format", "%wx%h\n", "info:"}, lugar, parada, limite);
    if (!tamano) return error;
    const std::string linea = recortar_espacios(std::string_view(*tamano).substr(0, tamano->find('\n')));
    const auto x = linea.find('x');
    std::uint64_t ancho = 0, alto = 0;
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
        const auto a_pixeles = [dpi](std::uint64_t puntos) { return std::to_string((puntos * dpi + 36) / 72); };
        texto += " puntos (" + a_pixeles(ancho) + "x" + a_pixeles(alto) + " pixeles a " + std::to_string(dpi) + " dpi)";
    } else {
        texto += " pixeles";
    }
    return texto + " y su imagen no cabe en los limites de memoria: " + error;
}

std::expected<std::string, std::string> leer_con_tesseract(const HerramientasOcr& h, const AjustesOcr& a,
                                                           const fs::path& imagen, const fs::path& base,
                                                           std::int64_t psm, const LugarHerramienta& lugar,
                                                           std::stop_token parada) {
    std::optional<std::string> tessdata;
    if (h.tessdata) tessdata = h.tessdata->string();
    const auto args = args_tesseract(imagen.string(), base.string(), a.idiomas, psm, a.tesseract_ver, tessdata);
    const auto corrida = ejecutar_con_ghostscript(h.tesseract, args, std::nullopt, lugar, std::move(parada));
    fs::path texto = base;
    texto += ".txt";
    // Tesseract opens its text file before it reads: one left by a run that ran out of memory is empty.
    if (!corrida && corrida.error() == fallo_sin_memoria(h.tesseract.string())) {
        std::error_code ec;
        fs::remove(texto, ec);
        return std::unexpected(corrida.error());
    }
    auto bytes = leer_fichero_entero(texto);
    if (bytes) {
        std::error_code ec;
        fs::remove(texto, ec);
        return limpiar_texto_ocr(utf8_reparado(*bytes));
    }
    if (!corrida) return std::unexpected(corrida.error());
    return std::unexpected(std::string("Tesseract no genero texto"));
}

void borrar_carpeta_ocr(const fs::path& carpeta) {
    std::error_code ec;
    fs::remove_all(carpeta, ec);
}

}  // namespace quendra
