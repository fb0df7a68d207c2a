// Readers of text-based formats: web pages, EPUB books (a ZIP of web pages), FictionBook books and
// plain text.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "acciones/contenido/archivo_zip.h"
#include "acciones/contenido/flujo_texto.h"
#include "acciones/contenido/lectores.h"
#include "acciones/contenido/marcado.h"
#include "acciones/contenido/unicode.h"
#include "acciones/contenido_antiguos/antiguos.h"
#include "util/descriptor.h"
#include "util/texto.h"

namespace quendra {

namespace {

// A web page's or a FictionBook's text given a piece at a time: the markup scanner, behind the
// script and style filter for a web page, gathers at most `tope` bytes (and a few past them), in
// room made for `reserva` bytes at once.
class CanalMarcado final {
public:
    CanalMarcado(const ListasMarcado& listas, bool html, std::size_t tope, std::size_t reserva = 0)
        : listas_(listas), html_(html), tope_(tope), reserva_(reserva) {}
    CanalMarcado(const CanalMarcado&) = delete;
    CanalMarcado& operator=(const CanalMarcado&) = delete;

    ReceptorTexto receptor() {
        return {[this] {
                    filtro_.reset();
                    salida_.clear();
                    salida_.reserve(reserva_);
                    escaner_.emplace(listas_, salida_, tope_);
                    if (html_) filtro_.emplace(*escaner_);
                },
                [this](std::string_view t) { return filtro_ ? filtro_->anadir(t) : escaner_->anadir(t); }};
    }
    std::string terminar() && {
        if (filtro_) {
            filtro_->terminar();
        } else if (escaner_) {
            escaner_->terminar();
        }
        return std::move(salida_);
    }

private:
    const ListasMarcado& listas_;
    bool html_;
    std::size_t tope_;
    std::size_t reserva_;
    std::string salida_;
    std::optional<EscanerMarcado> escaner_;
    std::optional<FiltroScripts> filtro_;
};

std::string texto_html_acotado(std::string_view pagina, std::size_t tope) {
    CanalMarcado canal(listas_html(), true, tope);
    const ReceptorTexto r = canal.receptor();
    r.empezar();
    r.tomar(pagina);
    return std::move(canal).terminar();
}

}  // namespace

std::string texto_html(std::string_view pagina) { return texto_html_acotado(pagina, LIMITE_TEXTO); }

TextoOFallo texto_epub(const std::string& ruta, std::stop_token parada) {
    auto zip = ArchivoZip::abrir(ruta, "no es un EPUB valido: ", std::move(parada));
    if (!zip) return std::unexpected(std::move(zip.error()));
    std::vector<std::string> capitulos;
    for (auto& n : zip->nombres()) {
        const std::string m = minusculas(utf8_reparado(n));
        if (m.ends_with(".xhtml") || m.ends_with(".html") || m.ends_with(".htm")) capitulos.push_back(std::move(n));
    }
    std::sort(capitulos.begin(), capitulos.end());
    // A repeated name finds the same entry each time: it is read once.
    capitulos.erase(std::unique(capitulos.begin(), capitulos.end()), capitulos.end());
    std::string r;
    for (const auto& nombre : capitulos) {
        // Only the first LIMITE_TEXTO bytes survive the final cut, so gathering stops once past them.
        if (zip->detenido()) return std::unexpected(std::string(kExtraccionDetenida));
        if (r.size() > std::min(LIMITE_TEXTO, LIMITE_ACUMULADO)) break;
        const auto bytes = zip->leer(nombre, LIMITE_PARTE_EPUB);
        // A chapter that is there and cannot be read leaves no book's text.
        if (auto fallo = fallo_sin_parte(bytes, nombre)) return std::unexpected(std::move(*fallo));
        if (bytes) {
            CanalMarcado canal(listas_html(), true, LIMITE_TEXTO - std::min(r.size(), LIMITE_TEXTO));
            // Scanned a piece at a time, so a stop is seen inside a chapter of tens of megabytes.
            const ReceptorTexto entero = canal.receptor();
            const ReceptorTexto receptor{entero.empezar, [&](std::string_view t) {
                                             constexpr std::size_t kPieza = std::size_t{1} << 20;
                                             for (std::size_t i = 0; i < t.size(); i += kPieza) {
                                                 if (zip->detenido() || !entero.tomar(t.substr(i, kPieza))) return false;
                                             }
                                             return true;
                                         }};
            decodificar_memoria(*bytes, receptor);
            r += std::move(canal).terminar();
            r += '\n';
        }
    }
    // A chapter's scan that a stop ended is cut short.
    if (zip->detenido()) return std::unexpected(std::string(kExtraccionDetenida));
    return r;
}

ResultadoExtraccion texto_fb2(std::string_view bytes) {
    CanalMarcado canal(listas_fb2(), false, LIMITE_TEXTO);
    decodificar_memoria(bytes, canal.receptor());
    return resultado_de_texto(std::move(canal).terminar());
}

ResultadoExtraccion texto_plano(std::string_view bytes) {
    std::string texto;
    decodificar_memoria(bytes, receptor_acotado(texto, LIMITE_TEXTO + 1));
    return resultado_de_texto(std::move(texto));
}

namespace {

// RTF is read as the bytes it is (its own escapes say what a byte means), a block at a time.
ResultadoExtraccion texto_rtf_de_fichero(const std::string& ruta, const std::stop_token& parada) {
    Descriptor d(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    if (d.fd < 0) return ErrorExtraccion{std::strerror(errno)};
    LectorRtf lector;
    std::string bloque(std::size_t{1} << 20, '\0');
    while (!parada.stop_requested()) {
        const ssize_t n = ::read(d.fd, bloque.data(), bloque.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrorExtraccion{std::strerror(errno)};
        if (n == 0 || !lector.anadir(std::string_view(bloque).substr(0, static_cast<std::size_t>(n)))) break;
    }
    return resultado_de_texto(std::move(lector).terminar());
}

}  // namespace

ResultadoExtraccion texto_de_fichero(const std::string& ruta, LectorTexto lector, std::uint64_t tamano,
                                     std::stop_token parada) {
    if (lector == LectorTexto::rtf) return texto_rtf_de_fichero(ruta, parada);
    // The text is made room for once, as much as the file can give (a byte may take three), so a
    // file of hundreds of megabytes never grows its text by copies of itself.
    const auto reserva = static_cast<std::size_t>(std::min<std::uint64_t>(3 * tamano, LIMITE_TEXTO) + 2);
    if (lector == LectorTexto::plano) {
        // One byte past the limit tells where the cut falls, as on the whole text.
        std::string texto;
        if (auto r = decodificar_fichero(ruta, receptor_acotado(texto, LIMITE_TEXTO + 1, reserva), parada); !r) {
            return ErrorExtraccion{std::move(r.error())};
        }
        return resultado_de_texto(std::move(texto));
    }
    const bool html = lector == LectorTexto::html;
    CanalMarcado canal(html ? listas_html() : listas_fb2(), html, LIMITE_TEXTO, reserva);
    if (auto r = decodificar_fichero(ruta, canal.receptor(), parada); !r) return ErrorExtraccion{std::move(r.error())};
    return resultado_de_texto(std::move(canal).terminar());
}

}  // namespace quendra
