#include "acciones/ocr/zonas_ocr.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "acciones/lectura/documento.h"
#include "acciones/lectura/zonas.h"
#include "acciones/ocr/ejecutor.h"
#include "acciones/ocr/herramientas_ocr.h"
#include "acciones/ocr/lineas.h"
#include "util/texto.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTamanoPaginaDefecto = "2480x3508";

bool es_fichero(const fs::path& ruta) {
    std::error_code ec;
    return fs::is_regular_file(ruta, ec);
}

// The zone's area without blanks and leading "T"s, as numbers.
std::optional<AreaZona> area_de(std::string_view texto) {
    std::string limpio = recortar_espacios(texto);
    const auto t = limpio.find_first_not_of('T');
    limpio.erase(0, t == std::string::npos ? limpio.size() : t);
    return parsear_area(limpio);
}

// One call's work once the document is read and the tools are found.
struct Llamada {
    const AjustesOcr& ajustes;
    const HerramientasOcr& h;
    const std::string& entrada;  // the document as convert's input
    bool es_pdf;
    CuentaPaginas paginas;  // of a PDF; an image has one
    fs::path carpeta;
    LugarHerramienta lugar;  // the call's folder (bounded), with the document inherited
    std::string documento;   // the document as pdfinfo opens it
    std::stop_token parada;
    std::chrono::milliseconds limite;  // of each convert run
    std::map<std::int64_t, std::expected<fs::path, std::string>> imagenes{};
    std::map<std::int64_t, std::size_t> ultima_zona{};  // by page: the last zone read from it

    // The page a zone is read from, or why it has none (an area that does not read needs no page;
    // a page the document does not have, or an unknown count, gives none).
    std::expected<std::int64_t, std::string> pagina_de(const ZonaOcr& zona) const {
        if (!area_de(zona.area)) return std::unexpected(std::string("recorte no valido"));
        return es_pdf ? pagina_de_zona(zona.pagina, paginas) : 1;
    }

    // A page is rendered once per call: a failed rendering is remembered too, and the later zones of
    // that page get its error without running the program again.
    std::expected<fs::path, std::string> imagen_pagina(std::int64_t pagina) {
        if (auto it = imagenes.find(pagina); it != imagenes.end()) return it->second;
        const auto imagen = carpeta / ("pagina_" + std::to_string(pagina) + "." + ajustes.ext);
        const auto indice = es_pdf ? std::optional<std::int64_t>(pagina - 1) : std::nullopt;
        const auto args = args_pagina_imagemagick(ajustes.dpi, ajustes.previos, ajustes.compresion, ajustes.posteriores,
                                                  entrada, indice, imagen.string());
        std::expected<fs::path, std::string> r = imagen;
        // A page whose image could not be what the policy admits is refused before Ghostscript
        // renders it (to the disk, whatever its size).
        if (auto desmedida = es_pdf ? pagina_desmedida(h, documento, *indice, args, lugar, parada) : std::nullopt) {
            r = std::unexpected(std::move(*desmedida));
        } else if (auto hecha = ejecutar_convert(h, args, lugar, parada, limite); !hecha) {
            r = std::unexpected(fallo_de_pagina(h, entrada, indice, es_pdf, ajustes.dpi, lugar, parada, limite,
                                                std::move(hecha.error())));
        } else if (!es_fichero(imagen)) {
            r = std::unexpected(std::string("ImageMagick no genero la imagen de la pagina"));
        }
        if (!r) borrar(imagen);
        // A stopped run says nothing about the page.
        if (!parada.stop_requested()) imagenes.emplace(pagina, r);
        return r;
    }

    // Once no later zone is on its page, the page's image goes.
    void tras_zona(std::size_t i, const std::expected<std::int64_t, std::string>& pagina) {
        if (!pagina || ultima_zona[*pagina] != i) return;
        if (auto it = imagenes.find(*pagina); it != imagenes.end()) {
            if (it->second) borrar(*it->second);
            imagenes.erase(it);
        }
    }

    static void borrar(const fs::path& fichero) {
        std::error_code ec;
        fs::remove(fichero, ec);
    }

    std::vector<std::string> args_recorte(const fs::path& imagen, const std::string& geometria,
                                          const fs::path& recorte) {
        if (!ajustes.extender_area) {
            auto args = args_pagina_imagemagick(ajustes.dpi, ajustes.previos, ajustes.compresion, ajustes.posteriores,
                                                "", std::nullopt, "");
            args.resize(args.size() - 2);
            args.push_back(imagen.string() + "[" + geometria + "]");
            args.push_back(recorte.string());
            return args;
        }
        std::string tamano(kTamanoPaginaDefecto);
        if (auto r = ejecutar_convert(h, {imagen.string(), "-format", "%wx%h", "info:"}, lugar, parada, limite)) {
            if (auto t = recortar_espacios(*r); t.find('x') != std::string::npos) tamano = std::move(t);
        }
        return {imagen.string(), "-crop",  geometria, "+repage", "-gravity", "center", "-background",
                "white",            "-extent", tamano,   recorte.string()};
    }

    std::expected<std::string, std::string> leer_zona(std::size_t i, const ZonaOcr& zona) {
        const auto area = area_de(zona.area);
        const auto pagina = pagina_de(zona);
        // A zone whose area is not valid has no page either.
        if (!pagina) return std::unexpected(pagina.error());
        auto imagen = imagen_pagina(*pagina);
        if (!imagen) return std::unexpected(std::move(imagen.error()));
        const auto recorte = carpeta / ("zona_" + std::to_string(i) + "." + ajustes.ext);
        // The crop goes once read (or once it failed): the next zone's has room.
        struct Borrar {
            const fs::path& f;
            ~Borrar() { borrar(f); }
        } borrar_recorte{recorte};
        // The crop takes the area written back from its numbers: ImageMagick reads "1.500x150" as 1
        // pixel wide where the page meant 1500.
        if (auto r = ejecutar_convert(h, args_recorte(*imagen, geometria(*area), recorte), lugar, parada, limite); !r) {
            return std::unexpected(std::move(r.error()));
        }
        if (!es_fichero(recorte)) return std::unexpected(std::string("ImageMagick no genero el recorte"));
        const std::int64_t psm = zona.psm >= 1 && zona.psm <= 10 ? zona.psm : 3;
        return leer_con_tesseract(h, ajustes, recorte, carpeta / ("texto_" + std::to_string(i)), psm, lugar, parada);
    }
};

}  // namespace

std::expected<std::vector<TextoZona>, std::string> ocr_zonas(const DocumentoLectura& documento,
                                                             const std::vector<ZonaOcr>& zonas, const ConfigOcr& config,
                                                             std::stop_token parada,
                                                             std::chrono::milliseconds limite_convert,
                                                             std::uint64_t ocupado_fuera) {
    if (auto c = comprobar_documento(documento, kMaxBytesDocumentoOcr); !c) return std::unexpected(c.error());
    if (zonas.empty() || zonas.size() > kMaxZonas) return std::unexpected(std::string(kNumeroZonasNoValido));
    // Read through a piece at a time: the document is never held while its zones are read.
    const auto examen = examinar_documento(documento);
    if (!examen) return std::unexpected(examen.error());

    const bool es_pdf = examen->es_pdf;
    // convert reads the open document, never its name again.
    const auto entrada = entrada_documento(ruta_documento(documento), examen->inicio);
    if (!entrada) return std::unexpected(entrada.error());
    const auto carpeta = carpeta_de_llamada(kCarpetaZonasOcr);
    if (!carpeta) return std::unexpected(carpeta.error());
    const auto ajustes = resolver_ajustes_ocr(config, *carpeta);
    if (!ajustes) return std::unexpected(ajustes.error());
    const auto h = buscar_herramientas_ocr(*ajustes);
    if (!h) return std::unexpected(h.error());
    std::error_code ec;
    fs::create_directories(*carpeta, ec);
    if (ec) return std::unexpected(ec.message());

    auto lugar = lugar_llamada(documento, *carpeta);
    lugar.limite_carpeta = kLimiteTemporalesLectura - std::min(ocupado_fuera, kLimiteTemporalesLectura);
    // pdfinfo reads the open document too; a count that cannot be had is the answer of every zone on a page.
    auto paginas = es_pdf ? contar_paginas_pdf(ruta_documento(documento), lugar, parada) : CuentaPaginas(1);
    Llamada llamada{*ajustes, *h, *entrada, es_pdf, std::move(paginas), *carpeta, std::move(lugar),
                    ruta_documento(documento), parada, limite_convert};
    for (std::size_t i = 0; i < zonas.size(); ++i) {
        if (const auto pagina = llamada.pagina_de(zonas[i])) llamada.ultima_zona[*pagina] = i;
    }
    std::vector<TextoZona> resultados;
    resultados.reserve(zonas.size());
    for (std::size_t i = 0; i < zonas.size() && !parada.stop_requested(); ++i) {
        auto r = llamada.leer_zona(i, zonas[i]);
        llamada.tras_zona(i, llamada.pagina_de(zonas[i]));
        resultados.push_back(r ? TextoZona{zonas[i].id, std::move(*r), ""}
                               : TextoZona{zonas[i].id, "", std::move(r.error())});
    }
    borrar_carpeta_ocr(*carpeta);
    // Nobody waits for an answer once the application is closing.
    if (parada.stop_requested()) return std::unexpected(std::string(kEjecucionCancelada));
    return resultados;
}

std::expected<std::vector<TextoZona>, std::string> ocr_zonas(const std::string& ruta, const std::vector<ZonaOcr>& zonas,
                                                             const ConfigOcr& config, std::stop_token parada,
                                                             std::chrono::milliseconds limite_convert,
                                                             std::uint64_t ocupado_fuera) {
    auto documento = abrir_documento_lectura(ruta);
    if (!documento) return std::unexpected(std::move(documento.error()));
    return ocr_zonas(*documento, zonas, config, std::move(parada), limite_convert, ocupado_fuera);
}

}  // namespace quendra
