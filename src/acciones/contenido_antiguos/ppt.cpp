// PowerPoint 97-2003: the text atoms of the record stream "PowerPoint Document", in stream order,
// wherever they stand (slides, notes, masters).

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "acciones/contenido/extraccion.h"
#include "acciones/contenido/marcado.h"
#include "acciones/contenido_antiguos/antiguos.h"
#include "acciones/contenido_antiguos/cfb.h"
#include "util/nombres.h"

namespace quendra {

namespace {

constexpr std::uint16_t TIPO_TEXTO_16 = 0x0FA0;
constexpr std::uint16_t TIPO_TEXTO_8 = 0x0FA8;

std::uint32_t leer_u16(std::string_view b, std::uint64_t p) {
    return static_cast<unsigned char>(b[p]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[p + 1])) << 8);
}

std::uint64_t leer_u32(std::string_view b, std::uint64_t p) {
    return leer_u16(b, p) | (static_cast<std::uint64_t>(leer_u16(b, p + 2)) << 16);
}

// One atom's text, its carriage returns and vertical tabs as line breaks. Only what can still fit
// under the text limit is decoded: every byte of 8-bit text and every UTF-16 unit gives at least one
// byte of output (a surrogate pair split by this cut lands past the limit, where it is cut anyway).
std::string texto_atomo(std::string_view cuerpo, bool dieciseis_bits, std::size_t restante) {
    std::string t = dieciseis_bits ? desde_utf16(cuerpo.substr(0, 2 * std::min<std::uint64_t>(cuerpo.size() / 2, restante)), true)
                                   : texto_desde_cp1252(cuerpo.substr(0, restante));
    std::replace_if(t.begin(), t.end(), [](char c) { return c == '\r' || c == '\v'; }, '\n');
    return t;
}

}  // namespace

namespace {

// The walk of recorrer_registros_ppt over the stream read a stretch at a time.
void recorrer(VentanaFlujo& flujo, std::uint64_t inicio, std::uint64_t fin, std::string& salida, int profundidad) {
    if (profundidad > PROFUNDIDAD_PPT) return;
    fin = std::min<std::uint64_t>(fin, flujo.tamano());
    std::uint64_t p = inicio;
    while (p + 8 <= fin && salida.size() < LIMITE_TEXTO) {
        const std::string_view cabeza = flujo.ver(p, 8);
        if (cabeza.size() < 8) return;  // the file ends here (or reading was stopped)
        const std::uint32_t version = leer_u16(cabeza, 0);
        const std::uint32_t tipo = leer_u16(cabeza, 2);
        const std::uint64_t cuerpo = p + 8;
        const std::uint64_t final_registro = cuerpo + leer_u32(cabeza, 4);
        if (final_registro > fin) return;
        // A container is walked, never read as text as well, whatever its type says: a crafted
        // container of a text type would otherwise repeat its body once per level.
        if ((version & 0x0F) == 0x0F) {
            recorrer(flujo, cuerpo, final_registro, salida, profundidad + 1);
        } else if (tipo == TIPO_TEXTO_8 || tipo == TIPO_TEXTO_16) {
            // Only what can still fit under the text limit is read.
            const std::size_t restante = LIMITE_TEXTO - salida.size();
            const bool dieciseis = tipo == TIPO_TEXTO_16;
            const std::uint64_t util = std::min<std::uint64_t>(final_registro - cuerpo, dieciseis ? 2 * std::uint64_t{restante} : restante);
            salida += texto_atomo(flujo.ver(cuerpo, static_cast<std::size_t>(util)), dieciseis, restante);
            salida += '\n';
        }
        p = final_registro;
    }
}

}  // namespace

void recorrer_registros_ppt(std::string_view flujo, std::uint64_t inicio, std::uint64_t fin, std::string& salida,
                            int profundidad) {
    VentanaFlujo ventana(flujo);
    recorrer(ventana, inicio, fin, salida, profundidad);
}

TextoOFallo texto_ppt(const std::string& ruta, std::stop_token parada) {
    const auto archivo = abrir_cfb(ruta, std::move(parada));
    if (!archivo) return std::unexpected("no es un PowerPoint valido: " + archivo.error());
    // The record stream is walked where it lies, never held whole.
    auto flujo = abrir_flujo_cfb(*archivo, "PowerPoint Document");
    if (!flujo) return std::unexpected(std::string("no es un PowerPoint 97-2003"));
    VentanaFlujo ventana(std::move(*flujo));
    std::string texto;
    recorrer(ventana, 0, ventana.tamano(), texto, 0);
    return texto;
}

}  // namespace quendra
