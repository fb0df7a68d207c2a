// Word 97-2003: the text is wherever the piece table (the Clx in the table stream) says, piece by
// piece, in 8-bit or 16-bit characters; field marks and control characters are then sorted out.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "acciones/contenido/extraccion.h"
#include "acciones/contenido/marcado.h"
#include "acciones/contenido_antiguos/binario.h"
#include "acciones/contenido_antiguos/antiguos.h"
#include "acciones/contenido_antiguos/cfb.h"
#include "util/nombres.h"

namespace quendra {

namespace {

constexpr std::string_view kIncompleto = "documento Word incompleto";
constexpr std::string_view kNoWord = "no es un documento Word 97-2003";
constexpr std::string_view kPiezasNoValidas = "tabla de piezas no valida";
// Bytes of one piece decoded at a time, so a huge piece is never held twice over.
constexpr std::uint64_t kTramo = 1 << 20;

// The field marks' state across pieces: one flag per open field, true while its instructions run.
// Only how many flags are set matters for dropping, so that count is kept beside the stack.
struct FiltroCampos {
    std::vector<bool> pila;
    std::uint64_t ocultos = 0;
    std::string salida;

    // `bruto` is UTF-8; the marks are single bytes, so a byte walk never splits a character.
    void anadir(std::string_view bruto) {
        for (const char c : bruto) {
            switch (c) {
                case '\x13':
                    pila.push_back(true);
                    ++ocultos;
                    continue;
                case '\x14':
                    if (!pila.empty() && pila.back()) {
                        pila.back() = false;
                        --ocultos;
                    }
                    continue;
                case '\x15':
                    if (!pila.empty()) {
                        if (pila.back()) --ocultos;
                        pila.pop_back();
                    }
                    continue;
                default:
                    break;
            }
            if (ocultos > 0) continue;
            if (c == '\x0B' || c == '\x0C' || c == '\x0D') {
                salida += '\n';
            } else if (c == '\x07') {
                salida += '\t';
            } else if (c == '\t' || c == '\n' || static_cast<unsigned char>(c) >= 0x20) {
                salida += c;
            }
        }
    }
};

struct Clx {
    std::uint64_t inicio = 0;  // where the PlcPcd starts, in the table stream
    std::uint64_t largo = 0;
};

// The piece table inside the Clx: Prc entries are skipped up to the Pcdt.
std::expected<Clx, std::string> buscar_pcdt(std::string_view clx, std::uint64_t desde) {
    const std::uint64_t lcb_clx = clx.size();
    for (std::uint64_t i = 0; i < lcb_clx;) {
        const auto tipo = static_cast<unsigned char>(clx[i]);
        if (tipo == 0x01) {
            if (i + 3 > lcb_clx) return std::unexpected(std::string(kIncompleto));
            i += 3 + std::uint64_t{le_u16(clx, i + 1)};
        } else if (tipo == 0x02) {
            if (i + 5 > lcb_clx) return std::unexpected(std::string(kIncompleto));
            const std::uint64_t lcb = le_u32(clx, i + 1);
            if (i + 5 + lcb > lcb_clx) return std::unexpected(std::string(kIncompleto));
            if (lcb < 4) return std::unexpected(std::string(kPiezasNoValidas));
            return Clx{desde + i + 5, lcb};
        } else {
            return std::unexpected(std::string(kPiezasNoValidas));
        }
    }
    return std::unexpected(std::string(kPiezasNoValidas));
}

// Decodes `bytes` of one piece into the filter a stretch at a time, never splitting a surrogate
// pair; false once the filter holds the most text an extraction keeps.
bool anadir_pieza(FiltroCampos& filtro, std::string_view bytes, bool ocho_bits) {
    for (std::uint64_t p = 0; p < bytes.size();) {
        std::uint64_t n = std::min<std::uint64_t>(kTramo, bytes.size() - p);
        if (!ocho_bits && p + n < bytes.size()) {
            const std::uint16_t ultima = le_u16(bytes, p + n - 2);
            if (ultima >= 0xD800 && ultima <= 0xDBFF) n += 2;
        }
        const std::string_view tramo = bytes.substr(p, n);
        filtro.anadir(ocho_bits ? texto_desde_cp1252(tramo) : desde_utf16(tramo, true));
        if (filtro.salida.size() >= LIMITE_TEXTO) return false;
        p += n;
    }
    return true;
}

}  // namespace

std::string texto_piezas_doc(std::string_view bruto) {
    FiltroCampos f;
    f.anadir(bruto);
    return std::move(f.salida);
}

TextoOFallo texto_doc(const std::string& ruta) {
    const auto archivo = abrir_cfb(ruta);
    if (!archivo) return std::unexpected("no es un documento Word valido: " + archivo.error());
    const auto flujo = leer_flujo_cfb(*archivo, "WordDocument");
    if (!flujo || flujo->size() < 2 || le_u16(*flujo, 0) != 0xA5EC) return std::unexpected(std::string(kNoWord));
    const std::string_view wd = *flujo;
    if (wd.size() < 12) return std::unexpected(std::string(kIncompleto));
    const std::uint16_t flags = le_u16(wd, 10);
    if ((flags & 0x0100) != 0) return std::unexpected("documento Word cifrado");
    const auto tabla = leer_flujo_cfb(*archivo, (flags & 0x0200) != 0 ? "1Table" : "0Table");
    if (!tabla) return std::unexpected("falta la tabla del documento Word");
    if (wd.size() < 426) return std::unexpected(std::string(kIncompleto));
    const std::uint64_t fc_clx = le_u32(wd, 0x1A2);
    const std::uint64_t lcb_clx = le_u32(wd, 0x1A6);
    if (tabla->size() < fc_clx + lcb_clx) return std::unexpected(std::string(kIncompleto));
    if (lcb_clx == 0) return std::unexpected(std::string(kPiezasNoValidas));
    const auto plc = buscar_pcdt(std::string_view(*tabla).substr(fc_clx, lcb_clx), fc_clx);
    if (!plc) return std::unexpected(plc.error());

    // Macro and text-box characters are not counted: their text is not read.
    std::uint64_t cp_total = 0;
    for (const std::uint64_t campo : {0x4C, 0x50, 0x54, 0x5C, 0x60}) cp_total += le_u32(wd, campo);
    const std::string_view piezas = std::string_view(*tabla).substr(plc->inicio, plc->largo);
    const std::uint64_t n = (plc->largo - 4) / 12;
    const std::uint64_t descriptores = 4 * (n + 1);
    // Pieces of a sound document never overlap, so together they take at most the stream's bytes;
    // crafted ones that repeat the same bytes stop there instead of multiplying the work.
    std::uint64_t presupuesto = wd.size();
    FiltroCampos filtro;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t cp_inicio = le_u32(piezas, 4 * k);
        const std::uint64_t cp_fin = le_u32(piezas, 4 * (k + 1));
        if (cp_inicio >= cp_total) break;
        if (cp_fin <= cp_inicio) continue;
        const std::uint64_t caracteres = std::min(cp_fin, cp_total) - cp_inicio;
        const std::uint32_t fc = le_u32(piezas, descriptores + 8 * k + 2);
        const bool ocho_bits = (fc & 0x40000000) != 0;
        const std::uint64_t desde = ocho_bits ? (fc >> 1) & 0x1FFFFFFF : fc;
        const std::uint64_t largo = ocho_bits ? caracteres : 2 * caracteres;
        if (desde + largo > wd.size() || largo > presupuesto) continue;
        presupuesto -= largo;
        if (!anadir_pieza(filtro, wd.substr(desde, largo), ocho_bits)) break;
    }
    return std::move(filtro.salida);
}

}  // namespace quendra
