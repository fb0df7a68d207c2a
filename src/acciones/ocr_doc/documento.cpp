#include "acciones/ocr_doc/documento.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "acciones/abrir/parametros.h"
#include "acciones/contenido/indexado.h"
#include "acciones/contenido/marcado.h"
#include "acciones/estado_ocr_doc.h"
#include "acciones/lectura/documento.h"
#include "acciones/lectura/zonas.h"
#include "acciones/ocr/ejecutor.h"
#include "plataforma/restos.h"
#include "acciones/ocr/herramientas_ocr.h"
#include "acciones/ocr/lineas.h"
#include "acciones/ocr/turno_lectura.h"
#include "plataforma/herramienta.h"
#include "plataforma/rutas.h"
#include "red/peticion.h"
#include "registros/retenidos.h"
#include "util/presupuesto_espera.h"
#include "util/texto.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLecturaCerrando = "la lectura se detuvo al cerrarse la aplicacion";

bool clave_valida(std::string_view clave) {
    return clave.size() >= 14 && clave.size() <= 24 &&
           std::all_of(clave.begin(), clave.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<ResultadoOcrDoc, std::string> modo_texto(const fs::path& documento, bool es_pdf, std::int64_t desde,
                                                       const LocalizadoresPdftotext& pdftotext,
                                                       const LugarHerramienta& lugar, std::stop_token cierre) {
    if (!es_pdf) return std::unexpected(std::string("solo los PDF tienen texto propio"));
    auto salida = ejecutar_pdftotext(documento.string(), pdftotext, kTopeSalidaHerramienta, lugar, std::move(cierre));
    if (!salida) return std::unexpected(std::move(salida.error()));
    const auto total = static_cast<std::int64_t>(salida->paginas.size());
    const auto ultima = std::min(total, kMaxPaginasOcrDoc);
    ResultadoOcrDoc r;
    r.desde = desde;
    r.total = total;
    r.es_pdf = true;
    bool con_texto = false;
    for (std::int64_t n = desde; n <= ultima; ++n) {
        auto& pagina = salida->paginas[static_cast<std::size_t>(n - 1)];
        con_texto = con_texto || !es_blanco(pagina);
        r.paginas.push_back(std::move(pagina));
    }
    if (!con_texto) return std::unexpected(std::string("sin_texto"));
    // Past the output limit the pages end early and the last one is cut: the answer says so.
    if (salida->recortada) {
        r.avisos.push_back("el texto de pdftotext pasa de " + std::to_string(kTopeSalidaHerramienta >> 20) +
                           " MiB: se corto ahi y faltan las paginas siguientes");
    }
    con_estado_ocr_doc([total](EstadoOcrDocumento& e) {
        e.pagina = total;
        e.total = total;
    });
    return r;
}

std::expected<ResultadoOcrDoc, std::string> modo_imagen(const fs::path& documento, const ExamenDocumento& examen,
                                                        std::int64_t desde, const ConfigOcr& config,
                                                        const fs::path& carpeta, std::stop_token cierre,
                                                        std::chrono::milliseconds limite_convert) {
    const auto ajustes = resolver_ajustes_ocr(config, carpeta);
    if (!ajustes) return std::unexpected(ajustes.error());
    const auto h = buscar_herramientas_ocr(*ajustes);
    if (!h) return std::unexpected(h.error());
    const bool es_pdf = examen.es_pdf;
    const auto entrada = entrada_documento(documento, examen.inicio);
    if (!entrada) return std::unexpected(entrada.error());

    // Every program of the run works in its folder, where the page's settings can name nothing of
    // ours, and which holds no more than one reading call's bound (the document included).
    const LugarHerramienta lugar{carpeta, {}, kLimiteTemporalesLectura};
    // An image whose frames could not be counted is read as one page, and the answer says so: the
    // pages after the first are never passed for a document that has none.
    std::optional<std::string> sin_cuenta;
    std::int64_t total = 1;
    if (es_pdf) {
        // Every page is read: a count that cannot be had ends the run rather than reading one page.
        // Closing while pdfinfo counts is closing, never a count that failed.
        const auto cuenta = contar_paginas_pdf(documento.string(), lugar, cierre);
        if (!cuenta && cierre.stop_requested()) return std::unexpected(std::string(kLecturaCerrando));
        if (!cuenta) return std::unexpected(cuenta.error());
        total = *cuenta;
    } else if (auto n = paginas_de_imagen(h->convert, *entrada, h->carpeta_gs, cierre, carpeta, limite_convert)) {
        total = *n;
    } else {
        sin_cuenta = std::move(n.error());
    }
    // Ends the programs of the pages: asked by a cancel (once the pages have begun; an earlier cancel
    // is seen before the first page) or by the application closing.
    std::stop_source fuente;
    std::stop_callback al_cerrar(cierre, [&fuente] { fuente.request_stop(); });
    const std::stop_token parada = fuente.get_token();
    const std::int64_t ultima = std::min(total, kMaxPaginasOcrDoc);
    ResultadoOcrDoc r;
    r.desde = desde;
    r.total = total;
    r.es_pdf = es_pdf;
    std::size_t fallidas = 0;  // pages that gave a warning instead of their text
    for (std::int64_t n = desde; n <= ultima; ++n) {
        // One hold: a cancel that comes after the test finds the page's program to end.
        const bool cancelado = con_estado_ocr_doc([n, total, &fuente](EstadoOcrDocumento& e) {
            if (e.cancelar) return true;
            e.pagina = n;
            e.total = total;
            e.parada = fuente;
            return false;
        });
        if (cancelado) {
            r.cancelado = true;
            break;
        }
        const std::string numero = std::to_string(n);
        const auto imagen = carpeta / ("pagina_" + numero + "." + ajustes->ext);
        const auto args = args_pagina_imagemagick(ajustes->dpi, ajustes->previos, ajustes->compresion,
                                                  ajustes->posteriores, *entrada, n - 1, imagen.string());
        std::string texto;
        std::optional<std::string> aviso;
        std::error_code ec;
        // A page whose image could not be what the policy admits is refused before Ghostscript
        // renders it.
        if (auto desmedida = es_pdf ? pagina_desmedida(*h, documento.string(), n - 1, args, lugar, parada) : std::nullopt) {
            aviso = numero + ": " + *desmedida;
        } else if (auto hecha = ejecutar_convert(*h, args, lugar, parada, limite_convert); !hecha) {
            aviso = numero + ": " + fallo_de_pagina(*h, *entrada, n - 1, es_pdf, ajustes->dpi, lugar, parada,
                                                    limite_convert, std::move(hecha.error()));
        } else if (!fs::is_regular_file(imagen, ec)) {
            aviso = numero + ": ImageMagick no genero la imagen";
        } else if (auto leido = leer_con_tesseract(*h, *ajustes, imagen, carpeta / ("texto_" + numero), 3, lugar,
                                                   parada)) {
            texto = std::move(*leido);
        } else {
            aviso = numero + ": " + leido.error();
        }
        fs::remove(imagen, ec);
        r.paginas.push_back(std::move(texto));
        if (aviso) {
            r.avisos.push_back(std::move(*aviso));
            ++fallidas;
        }
        // A cancel ends the program of the page under way; that page is the last one.
        if (parada.stop_requested()) {
            r.cancelado = true;
            break;
        }
    }
    // Closing is nobody's cancel: what the run read is not answered as a reading the person stopped.
    if (cierre.stop_requested()) return std::unexpected(std::string(kLecturaCerrando));
    if (!r.cancelado && fallidas > 0 && fallidas == r.paginas.size()) return std::unexpected(r.avisos.front());
    if (sin_cuenta) {
        r.avisos.insert(r.avisos.begin(), "no se pudieron contar las paginas: " + *sin_cuenta + "; solo se leyo la primera");
    }
    return r;
}

// Ends a run that passed the busy test, however it ends (an answer, an error, or its reading dropped
// unrun): the working folder goes and the run stops counting as active.
struct FinCorrida {
    fs::path carpeta;
    FinOcrDoc fin;
    bool hecho = false;

    void terminar(std::expected<ResultadoOcrDoc, std::string> r) {
        cerrar();
        if (fin) fin(std::move(r));
    }
    void cerrar() {
        if (hecho) return;
        hecho = true;
        if (!carpeta.empty()) borrar_carpeta_ocr(carpeta);
        con_estado_ocr_doc([](EstadoOcrDocumento& e) { e.activo = false; });
    }
    ~FinCorrida() { cerrar(); }
};

}  // namespace

EntornoOcrDoc entorno_ocr_doc(Aplicacion& app) {
    EntornoOcrDoc e;
    e.en_bloqueante = [&app](std::function<void()> t) { app.lanzar_bloqueante(std::move(t)); };
    e.cierre = app.al_cerrar();
    e.admitir_servidor = admision_servidores(app);
    return e;
}

std::expected<fs::path, std::string> carpeta_trabajo_ocr_doc(std::string_view clave) {
    auto base = base_temporal();
    if (!base) return std::unexpected(std::move(base.error()));
    return *base / (std::string(kCarpetaOcrDoc) + "-" + std::string(clave) + "-" + marca_proceso());
}

std::expected<std::int64_t, std::string> paginas_de_imagen(const fs::path& convert, const std::string& entrada,
                                                           const std::optional<fs::path>& carpeta_gs,
                                                           std::stop_token parada,
                                                           const std::optional<fs::path>& carpeta,
                                                           std::chrono::milliseconds limite) {
    const HerramientasOcr h{convert, {}, {}, carpeta_gs};
    const auto salida = ejecutar_convert(h, {entrada, "-format", "%n\n", "info:"},
                                         LugarHerramienta{carpeta, {}, kLimiteTemporalesLectura},
                                         std::move(parada), limite);
    if (!salida) return std::unexpected(salida.error());
    std::string_view linea = std::string_view(*salida).substr(0, salida->find('\n'));
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    const std::string limpio = recortar_espacios(linea);
    std::string_view numero = limpio;
    if (numero.starts_with('+')) numero.remove_prefix(1);
    std::int64_t n = 0;
    const auto [fin, ec] = std::from_chars(numero.data(), numero.data() + numero.size(), n);
    // An answer that names no count is no count: the caller says the pages were not counted.
    if (ec != std::errc() || fin != numero.data() + numero.size() || numero.empty() || n < 1) {
        return std::unexpected(std::string("convert no dio su numero"));
    }
    return n;
}

std::int64_t contar_paginas_imagen(const fs::path& convert, const std::string& entrada,
                                   const std::optional<fs::path>& carpeta_gs, std::stop_token parada,
                                   const std::optional<fs::path>& carpeta, std::chrono::milliseconds limite) {
    return paginas_de_imagen(convert, entrada, carpeta_gs, std::move(parada), carpeta, limite).value_or(1);
}

std::expected<ResultadoOcrDoc, std::string> ocr_documento_bloqueante(const fs::path& documento, const std::string& modo,
                                                                     std::optional<std::int64_t> desde,
                                                                     const ConfigOcr& config, const fs::path& carpeta,
                                                                     const LocalizadoresPdftotext& pdftotext,
                                                                     std::stop_token cierre,
                                                                     std::chrono::milliseconds limite_convert) {
    // Read through a piece at a time: the document is never held while its pages are read.
    std::expected<ExamenDocumento, std::string> examen;
    {
        const auto abierto = abrir_documento_lectura(documento);
        if (!abierto) return std::unexpected(abierto.error());
        if (auto c = comprobar_documento(*abierto, kMaxBytesDocumentoOcr); !c) return std::unexpected(c.error());
        examen = examinar_documento(*abierto);
    }
    if (!examen) return std::unexpected(examen.error());
    const bool es_pdf = examen->es_pdf;
    const std::int64_t d = desde && *desde >= 2 ? *desde : 1;
    if (modo == "T") return modo_texto(documento, es_pdf, d, pdftotext, LugarHerramienta{carpeta, {}}, cierre);
    return modo_imagen(documento, *examen, d, config, carpeta, std::move(cierre), limite_convert);
}

namespace {

// The run once its turn has come: the working folder (made anew), the download into it, the reading.
std::expected<ResultadoOcrDoc, std::string> descargar_y_leer(const ParamsOcrDoc& p, FinCorrida& corrida,
                                                             const LocalizadoresPdftotext& pdftotext,
                                                             std::stop_token cierre,
                                                             std::chrono::milliseconds limite_convert) {
    auto carpeta = carpeta_trabajo_ocr_doc(p.clave);
    if (!carpeta) return std::unexpected(std::move(carpeta.error()));
    borrar_carpeta_ocr(*carpeta);
    corrida.carpeta = *carpeta;
    std::error_code ec;
    fs::create_directories(*carpeta, ec);
    if (ec) return std::unexpected(ec.message());
    // A name of our own: convert would read a trailing "[...]" of the page's name as frames or a
    // size, and substitute a "%d" in it. It needs no extension: it is told the coder by the contents.
    const fs::path documento = *carpeta / "documento";
    {
        red::Cliente cliente;
        auto bajada = descargar_documento(cliente, p.servidor, p.clave, p.token, documento.string());
        if (!bajada) return std::unexpected(std::move(bajada.error()));
    }
    return ocr_documento_bloqueante(documento, p.modo, p.desde, p.config.value_or(ConfigOcr{}), *carpeta, pdftotext,
                                    std::move(cierre), limite_convert);
}

}  // namespace

void ocr_documento(ParamsOcrDoc p, const EntornoOcrDoc& entorno, FinOcrDoc fin) {
    if (!clave_valida(p.clave)) return fin(std::unexpected(std::string("clave no valida")));
    if (p.modo != "T" && p.modo != "I") return fin(std::unexpected(std::string("modo no valido")));
    // The page's token goes only to a server of ours, as when opening documents.
    auto servidor = admitir_servidor(entorno.admitir_servidor, p.servidor);
    if (!servidor) return fin(std::unexpected(std::move(servidor.error())));
    p.servidor = std::move(*servidor);
    const bool libre = con_estado_ocr_doc([](EstadoOcrDocumento& e) {
        if (e.activo) return false;
        e = EstadoOcrDocumento{true, 0, 0, false};
        return true;
    });
    if (!libre) return fin(std::unexpected(std::string("ocupado")));

    auto corrida = std::make_shared<FinCorrida>();
    corrida->fin = std::move(fin);
    // What the run keeps while it waits for its turn is charged first: with no room it is answered
    // busy at once. The document is downloaded only once its turn has come.
    auto cargo = cargar_espera(bytes_retenidos(p));
    if (!cargo) return corrida->terminar(std::unexpected(std::move(cargo.error())));

    auto lectura = [corrida, p = std::move(p), pdftotext = entorno.pdftotext, cierre = entorno.cierre,
                    limite = entorno.limite_convert, cargo = std::move(*cargo)] {
        std::expected<ResultadoOcrDoc, std::string> r;
        try {
            r = descargar_y_leer(p, *corrida, pdftotext, cierre, limite);
        } catch (const std::exception& e) {
            r = std::unexpected(std::string(e.what()));
        }
        corrida->terminar(std::move(r));
    };
    // In its turn among the reading calls, queued without a thread until then.
    en_turno_de_lectura(entorno.en_bloqueante, std::move(lectura));
}

}  // namespace quendra
