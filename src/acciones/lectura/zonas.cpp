/*
 * Reads text zones of a PDF with the pdftotext tools. texto_zonas uses the one descriptor to check
 * the document's size, the zone count and its "%PDF" start. It then counts pages once with pdfinfo
 * in a call's own working folder and runs one pdftotext per zone, reading the document through the
 * inherited descriptor. Each zone carries either its text or its own error, so one failing zone
 * does not stop the others. Areas are written "WxH+X+Y" (parsear_area, geometria) and pages as
 * numbers that may count from the end (pagina_de_zona).
 */
#include "acciones/lectura/zonas.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "acciones/herramientas/descubrimiento.h"
#include "acciones/lectura/documento.h"
#include "plataforma/herramienta.h"

namespace quendra {

namespace {

// Pages 1 to kUltimaPaginaNormal are literal; numbers above it and below kUltimaPagina count back
// from the last page by kDesdeElFinal minus the number; kUltimaPagina and above mean the last
// page.
constexpr std::int64_t kUltimaPaginaNormal = 99901;
constexpr std::int64_t kUltimaPagina = 99999;
constexpr std::int64_t kDesdeElFinal = 100000;

std::string_view sin_blancos(std::string_view t) {
    constexpr std::string_view kBlancos = " \t\n\r\f\v";
    const auto inicio = t.find_first_not_of(kBlancos);
    // An all-blank text gives an empty view; otherwise both ends are cut at the first and last
    // non-blank.
    if (inicio == std::string_view::npos) return {};
    return t.substr(inicio, t.find_last_not_of(kBlancos) - inicio + 1);
}

// A decimal number with an optional sign, every "." dropped first (thousands written with dots).
std::optional<std::int64_t> numero_area(std::string_view texto) {
    // Dots go wherever they stand, so "1.200" reads as 1200 and "1.2.3" as 123.
    std::string limpio;
    for (char c : sin_blancos(texto)) {
        if (c != '.') limpio += c;
    }
    std::string_view t = limpio;
    bool negativo = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negativo = t.front() == '-';
        t.remove_prefix(1);
    }
    // A bare sign, or a second sign as in "+-3", is refused.
    if (t.empty() || t.front() == '+' || t.front() == '-') return std::nullopt;
    // Read as the negative value so that the lowest number fits too.
    std::uint64_t magnitud = 0;
    const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitud);
    // Anything left after the digits refuses the whole number.
    if (ec != std::errc() || fin != t.data() + t.size()) return std::nullopt;
    constexpr std::uint64_t kMaximo = static_cast<std::uint64_t>(INT64_MAX);
    if (negativo) {
        // The magnitude may reach INT64_MAX + 1 only when negative, giving INT64_MIN:
        // "-9223372036854775808" fits, "9223372036854775808" does not.
        if (magnitud > kMaximo + 1) return std::nullopt;
        return magnitud == kMaximo + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitud);
    }
    if (magnitud > kMaximo) return std::nullopt;
    return static_cast<std::int64_t>(magnitud);
}

// pdftotext's output loses its leading and trailing line breaks and page feeds; blanks stay.
std::string sin_saltos(std::string_view t) {
    constexpr std::string_view kSaltos = "\n\r\f";
    const auto inicio = t.find_first_not_of(kSaltos);
    // Text made only of line breaks and page feeds becomes empty.
    if (inicio == std::string_view::npos) return {};
    return std::string(t.substr(inicio, t.find_last_not_of(kSaltos) - inicio + 1));
}

std::vector<std::string> argumentos_pdftotext(const RangoPaginas& paginas, const std::optional<AreaZona>& area,
                                              bool tabla, const std::string& ruta) {
    // Pages 3 to 3 with area 200x100+10+20 give "-f 3 -l 3 -layout -r 300 -x 10 -y 20 -W 200 -H
    // 100 -nopgbrk -enc UTF-8 <path> -".
    std::vector<std::string> a{"-f", std::to_string(paginas.primera), "-l", std::to_string(paginas.ultima)};
    if (area) {
        a.insert(a.end(), {"-layout", "-r", "300", "-x", std::to_string(area->x), "-y", std::to_string(area->y), "-W",
                           std::to_string(area->w), "-H", std::to_string(area->h)});
    }
    a.emplace_back("-nopgbrk");
    // Table mode is asked for only without an area; leer_zona takes it out again when only
    // Poppler's build is found.
    if (!area && tabla) a.emplace_back("-table");
    // "-" as the output file sends the text to standard output, which ejecutar_herramienta
    // returns.
    a.insert(a.end(), {"-enc", "UTF-8", ruta_como_argumento(ruta), "-"});
    return a;
}

TextoZona leer_zona(const ZonaLectura& zona, const CuentaPaginas& total, const std::string& ruta,
                    const std::optional<std::filesystem::path>& poppler,
                    const std::optional<std::filesystem::path>& xpdf, const std::stop_token& parada,
                    const LugarHerramienta& lugar) {
    TextoZona r{zona.id, "", ""};
    const auto area = parsear_area(zona.area);
    // A page the document lacks, or a page count that could not be had, is this zone's error, and
    // no tool runs.
    const auto paginas = paginas_de_zona_texto(zona.pagina, total);
    if (!paginas) {
        r.error = paginas.error();
        return r;
    }
    // The zone's mant_posicion chooses table mode.
    auto argumentos = argumentos_pdftotext(*paginas, area, zona.mant_posicion, ruta);
    std::filesystem::path programa;
    if (area) {
        // Only Poppler's build crops.
        if (!poppler) {
            r.error = "no se encuentra poppler (pdftotext)";
            return r;
        }
        programa = *poppler;
    } else if (xpdf) {
        programa = *xpdf;
    } else if (poppler) {
        // Poppler's build knows no table mode and refuses the option.
        std::erase(argumentos, std::string("-table"));
        programa = *poppler;
    } else {
        r.error = "no se encuentra xpdf (pdftotext)";
        return r;
    }
    // Bounded in time and in output size, stopped through `parada`, and run in the call's folder
    // with the document inherited.
    auto salida =
        ejecutar_herramienta(programa.string(), argumentos, kLimiteHerramienta, kTopeSalidaHerramienta, parada, lugar);
    if (!salida) {
        r.error = std::move(salida.error());
        return r;
    }
    // Only line breaks and page feeds at the ends are cut; spaces of the layout stay.
    r.texto = sin_saltos(*salida);
    return r;
}

}  // namespace

std::optional<AreaZona> parsear_area(std::string_view area) {
    std::string_view t = sin_blancos(area);
    // A leading "T" is dropped: "T200x100+10+20" and "200x100+10+20" give the same area.
    if (t.starts_with('T')) t.remove_prefix(1);
    const auto mas = t.find('+');
    if (mas == std::string_view::npos) return std::nullopt;
    const std::string_view tamano = t.substr(0, mas);
    const std::string_view posicion = t.substr(mas + 1);
    const auto equis = tamano.find('x');
    const auto mas2 = posicion.find('+');
    // "100x50+-5+10" gives x -5 and y 10; "100x50-5+10" fails, since the height "50-5" is not a
    // number.
    if (equis == std::string_view::npos || mas2 == std::string_view::npos) return std::nullopt;
    const auto w = numero_area(tamano.substr(0, equis));
    const auto h = numero_area(tamano.substr(equis + 1));
    const auto x = numero_area(posicion.substr(0, mas2));
    const auto y = numero_area(posicion.substr(mas2 + 1));
    // Width and height must be positive; offsets may be zero or negative.
    if (!w || !h || !x || !y || *w <= 0 || *h <= 0) return std::nullopt;
    return AreaZona{*x, *y, *w, *h};
}

std::string geometria(const AreaZona& area) {
    // A non-negative offset gets "+", a negative one keeps its "-": x 10, y 20, w 200, h 100 give
    // "200x100+10+20".
    auto con_signo = [](std::int64_t v) { return (v >= 0 ? "+" : "") + std::to_string(v); };
    return std::to_string(area.w) + "x" + std::to_string(area.h) + con_signo(area.x) + con_signo(area.y);
}

std::optional<std::int64_t> paginas_de_pdfinfo(std::string_view salida) {
    constexpr std::string_view kPaginas = "Pages:";
    std::optional<std::int64_t> r;
    for (std::size_t p = 0; p < salida.size();) {
        // A last line with no break: npos is clamped to the end of the output.
        const std::size_t fin = std::min(salida.find('\n', p), salida.size());
        const std::string_view linea = salida.substr(p, fin - p);
        p = fin + 1;
        if (!linea.starts_with(kPaginas)) continue;
        const std::string_view numero = sin_blancos(linea.substr(kPaginas.size()));
        std::int64_t n = 0;
        const auto [final, ec] = std::from_chars(numero.data(), numero.data() + numero.size(), n);
        // Every "Pages:" line overwrites the answer, so the last one decides, and a malformed last
        // one leaves none.
        r = ec == std::errc() && final == numero.data() + numero.size() && !numero.empty() && n > 0
                ? std::optional<std::int64_t>(n)
                : std::nullopt;
    }
    return r;
}

CuentaPaginas contar_paginas_pdf(const std::string& documento, const LugarHerramienta& lugar, std::stop_token parada) {
    // Every failure carries this prefix, so each zone says why the count is missing.
    const std::string desconocida = "no se sabe cuantas paginas tiene el documento: ";
    const auto pdfinfo = buscar_pdfinfo();
    if (!pdfinfo) return std::unexpected(desconocida + "no se encuentra pdfinfo");
    auto salida = ejecutar_herramienta(pdfinfo->string(), {ruta_como_argumento(documento)}, kLimiteHerramienta,
                                       kTopeSalidaHerramienta, std::move(parada), lugar);
    if (!salida) return std::unexpected(desconocida + salida.error());
    const auto n = paginas_de_pdfinfo(*salida);
    if (!n) return std::unexpected(desconocida + "pdfinfo no dio su numero");
    return *n;
}

std::expected<ExamenDocumento, std::string> examinar_documento(const DocumentoLectura& documento) {
    ExamenDocumento examen;
    char bloque[kBytesInicioDocumento];
    // pread at the count already read leaves the descriptor's offset untouched; short reads loop,
    // EINTR retries, and end of file stops with fewer bytes.
    while (examen.inicio.size() < kBytesInicioDocumento) {
        const ssize_t n = ::pread(documento.fd.fd, bloque, kBytesInicioDocumento - examen.inicio.size(),
                                  static_cast<off_t>(examen.inicio.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
        if (n == 0) break;
        examen.inicio.append(bloque, static_cast<std::size_t>(n));
    }
    // A file shorter than four bytes is not a PDF.
    examen.es_pdf = examen.inicio.starts_with("%PDF");
    return examen;
}

std::expected<std::int64_t, std::string> pagina_de_zona(std::int64_t pagina, const CuentaPaginas& total) {
    if (!total) return std::unexpected(total.error());
    const std::int64_t n = *total;
    const auto no_la_tiene = [n](const std::string& cual) -> std::expected<std::int64_t, std::string> {
        return std::unexpected("el documento tiene " + std::to_string(n) + (n == 1 ? " pagina" : " paginas") +
                               " y la zona pide " + cual);
    };
    // Zero and negative pages read as the first page; paginas_de_zona_texto catches -1 before
    // calling here.
    if (pagina < 1) return 1;
    if (pagina <= kUltimaPaginaNormal) {
        if (pagina > n) return no_la_tiene("la pagina " + std::to_string(pagina));
        return pagina;
    }
    if (pagina < kUltimaPagina) {
        // 99998 with 10 pages is 2 back, page 8; 99905 with 50 pages is 95 back and gives "el
        // documento tiene 50 paginas y la zona pide la pagina 95 antes de la ultima".
        const std::int64_t antes = kDesdeElFinal - pagina;  // pages back from the last one
        if (n - antes < 1) return no_la_tiene("la pagina " + std::to_string(antes) + " antes de la ultima");
        return n - antes;
    }
    // kUltimaPagina and anything larger is the last page, whatever the count.
    return n;
}

std::expected<RangoPaginas, std::string> paginas_de_zona_texto(std::int64_t pagina, const CuentaPaginas& total) {
    if (!total) return std::unexpected(total.error());
    // -1 means every page, from 1 to the count.
    if (pagina == -1) return RangoPaginas{1, *total};
    const auto p = pagina_de_zona(pagina, total);
    if (!p) return std::unexpected(p.error());
    return RangoPaginas{*p, *p};
}

// A path starting with "-" would read as an option: "-x.pdf" becomes "./-x.pdf".
std::string ruta_como_argumento(const std::string& ruta) { return ruta.starts_with('-') ? "./" + ruta : ruta; }

std::expected<std::vector<TextoZona>, std::string> texto_zonas(const DocumentoLectura& documento,
                                                                const std::vector<ZonaLectura>& zonas,
                                                                std::stop_token parada) {
    // The cheap checks come first: size, zone count, then the first bytes. Only after them are
    // tools looked for or a folder made.
    if (auto c = comprobar_documento(documento, kMaxBytesDocumentoZonas); !c) return std::unexpected(c.error());
    if (zonas.empty() || zonas.size() > kMaxZonas) return std::unexpected(std::string(kNumeroZonasNoValido));
    // Read through a piece at a time: the document is never held.
    const auto examen = examinar_documento(documento);
    if (!examen) return std::unexpected(examen.error());
    if (!examen->es_pdf) return std::unexpected(std::string("solo se leen PDF"));
    const auto poppler = buscar_pdftotext_poppler();
    const auto xpdf = buscar_pdftotext_xpdf();

    const auto carpeta = carpeta_de_llamada(kCarpetaZonasTexto);
    if (!carpeta) return std::unexpected(carpeta.error());
    std::error_code ec;
    std::filesystem::create_directories(*carpeta, ec);
    if (ec) return std::unexpected(ec.message());
    const auto lugar = lugar_llamada(documento, *carpeta);
    // Once per call; a count that cannot be had is every zone's answer.
    const auto total = contar_paginas_pdf(ruta_documento(documento), lugar, parada);
    std::vector<TextoZona> resultado;
    resultado.reserve(zonas.size());
    for (const auto& zona : zonas) {
        // Each zone reads the name that reaches the inherited descriptor, not the path the
        // document was opened by.
        resultado.push_back(leer_zona(zona, total, ruta_documento(documento), poppler, xpdf, parada, lugar));
    }
    // The folder goes after the last zone, and a failure to delete it is ignored.
    std::filesystem::remove_all(*carpeta, ec);
    return resultado;
}

std::expected<std::vector<TextoZona>, std::string> texto_zonas(const std::string& ruta,
                                                                const std::vector<ZonaLectura>& zonas,
                                                                std::stop_token parada) {
    // The path is opened with links followed, then handled as any opened document.
    auto documento = abrir_documento_lectura(ruta);
    if (!documento) return std::unexpected(std::move(documento.error()));
    return texto_zonas(*documento, zonas, std::move(parada));
}

}  // namespace quendra
