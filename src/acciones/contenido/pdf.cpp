#include "acciones/contenido/pdf.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "acciones/contenido/lectores.h"
#include "acciones/herramientas/descubrimiento.h"
#include "plataforma/herramienta.h"

namespace quendra {

namespace {

// Bytes kept of pdftotext's output beyond the text limit: enough that the repaired text still
// reaches past the limit, so the cut falls where it would on the whole output.
constexpr std::size_t kMargenSalida = 16;
// The pages' form feeds do not count towards the text limit, so the output kept leaves room for
// one per page of a document of up to this many pages. A longer one whose text fits is told by
// its cut output, and gives the joined text of what was kept.
constexpr std::size_t kPaginasSinCorte = std::size_t{1} << 20;

bool firma_pdf(const std::string& ruta) {
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char cabeza[5];
    std::size_t leidos = 0;
    while (leidos < sizeof cabeza) {
        const ssize_t n = ::read(fd, cabeza + leidos, sizeof cabeza - leidos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        leidos += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return leidos == sizeof cabeza && std::string_view(cabeza, sizeof cabeza) == "%PDF-";
}

}  // namespace

LocalizadoresPdftotext localizadores_pdftotext() {
    auto como_texto = [](std::optional<std::filesystem::path> ruta) -> std::optional<std::string> {
        if (!ruta) return std::nullopt;
        return ruta->string();
    };
    LocalizadoresPdftotext l;
    l.xpdf = [como_texto] { return como_texto(buscar_pdftotext_xpdf()); };
    l.poppler = [como_texto] { return como_texto(buscar_pdftotext_poppler()); };
    return l;
}

std::expected<SalidaPdftotext, std::string> ejecutar_pdftotext(const std::string& ruta,
                                                               const LocalizadoresPdftotext& programas,
                                                               std::size_t tope, const LugarHerramienta& lugar,
                                                               std::stop_token parada) {
    std::optional<std::string> programa = programas.xpdf ? programas.xpdf() : std::nullopt;
    if (!programa && programas.poppler) programa = programas.poppler();
    if (!programa) return std::unexpected(std::string("pdftotext"));
    // A path that starts with "-" would be read as an option.
    const std::string argumento = ruta.starts_with("-") ? "./" + ruta : ruta;
    auto salida =
        ejecutar_herramienta_acotada(*programa, {"-enc", "UTF-8", argumento, "-"}, kLimiteHerramienta, tope,
                                     std::move(parada), lugar);
    if (!salida) return std::unexpected(std::move(salida.error()));
    SalidaPdftotext r;
    r.recortada = salida->recortada;
    const std::string_view t(salida->texto);
    std::size_t inicio = 0;
    for (;;) {
        const std::size_t ff = t.find('\f', inicio);
        if (ff == std::string_view::npos) {
            r.paginas.emplace_back(t.substr(inicio));
            break;
        }
        r.paginas.emplace_back(t.substr(inicio, ff - inicio));
        inicio = ff + 1;
    }
    // pdftotext ends every page with a form feed: the piece after the last one is no page.
    if (!r.recortada && r.paginas.size() > 1 && es_blanco(r.paginas.back())) r.paginas.pop_back();
    return r;
}

ResultadoExtraccion texto_pdf(const std::string& ruta, const LocalizadoresPdftotext& programas, std::stop_token parada) {
    if (!firma_pdf(ruta)) return ErrorExtraccion{"PDF no valido"};
    auto salida = ejecutar_pdftotext(ruta, programas, LIMITE_TEXTO + kMargenSalida + kPaginasSinCorte, {}, std::move(parada));
    if (!salida) {
        if (salida.error() == "pdftotext") return SinHerramienta{"pdftotext"};
        return ErrorExtraccion{std::move(salida.error())};
    }
    auto& paginas = salida->paginas;
    std::size_t suma = 0;
    bool alguna = false;
    for (const auto& p : paginas) {
        suma += p.size();
        alguna = alguna || !es_blanco(p);
    }
    if (!alguna) return SinTexto{};
    if (suma <= LIMITE_TEXTO && !salida->recortada) return PaginasExtraidas{std::move(paginas)};
    std::string unido;
    for (std::size_t i = 0; i < paginas.size(); ++i) {
        if (i > 0) unido += '\n';
        unido += paginas[i];
        if (unido.size() > LIMITE_TEXTO) break;
    }
    return TextoExtraido{std::string(cortar_en_caracter(unido, LIMITE_TEXTO))};
}

}  // namespace quendra
