// Word 97-2003: the text is wherever the piece table (the Clx in the table stream) says, piece by
// piece, in 8-bit or 16-bit characters; field marks and control characters are then sorted out.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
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
// Bytes of a piece read and decoded at a time: a piece is never held whole, and no stream is.
constexpr std::uint64_t kTramo = 1 << 16;
// The header fields read of the WordDocument stream end here.
constexpr std::size_t kCabecera = 426;

// The field marks' state across pieces: one flag per open field, true while its instructions run.
// Only how many flags are set matters for dropping, so that count is kept beside the stack.
struct FiltroCampos {
    std::vector<bool> pila;
    std::uint64_t ocultos = 0;
    std::string salida;

    // A field mark, a control character or ASCII text, one character; false when it is none of
    // them (a character to encode). Appends at `p` and moves it on.
    bool marca_o_ascii(char32_t c, char*& p) {
        switch (c) {
            case 0x13:
                pila.push_back(true);
                ++ocultos;
                return true;
            case 0x14:
                if (!pila.empty() && pila.back()) {
                    pila.back() = false;
                    --ocultos;
                }
                return true;
            case 0x15:
                if (!pila.empty()) {
                    if (pila.back()) --ocultos;
                    pila.pop_back();
                }
                return true;
            default:
                break;
        }
        if (c >= 0x80) return false;
        if (ocultos > 0) return true;
        if (c >= 0x20 || c == '\t' || c == '\n') {
            *p++ = static_cast<char>(c);
        } else if (c == 0x0B || c == 0x0C || c == 0x0D) {
            *p++ = '\n';
        } else if (c == 0x07) {
            *p++ = '\t';
        }
        return true;
    }

    // `bruto` is UTF-8; the marks are single bytes, so a byte walk never splits a character.
    void anadir(std::string_view bruto) {
        const std::size_t antes = salida.size();
        salida.resize_and_overwrite(antes + bruto.size(), [&](char* inicio, std::size_t) {
            char* p = inicio + antes;
            for (const char c : bruto) {
                const auto b = static_cast<unsigned char>(c);
                if (b >= 0x20 && ocultos == 0) {
                    *p++ = c;
                    continue;
                }
                if (!marca_o_ascii(b, p) && ocultos == 0) *p++ = c;
            }
            return static_cast<std::size_t>(p - inicio);
        });
    }

    // UTF-16LE units straight into the text: no text of the piece is made first. A pair of
    // surrogates is one character; an unpaired one is U+FFFD.
    void anadir_utf16(std::string_view bytes) {
        const std::size_t n = bytes.size() / 2;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t antes = salida.size();
        salida.resize_and_overwrite(antes + 3 * n, [&](char* inicio, std::size_t) {
            char* p = inicio + antes;
            for (std::size_t i = 0; i < n; ++i) {
                // Four units at a time while all are printable ASCII outside field instructions (the
                // units are read as the host's integers: little-endian, as in the file).
                static_assert(std::endian::native == std::endian::little);
                while (ocultos == 0 && i + 4 <= n) {
                    std::uint64_t w;
                    std::memcpy(&w, b + 2 * i, 8);
                    const bool ascii = (w & 0xFF80FF80FF80FF80ULL) == 0;
                    const bool imprimible = ((w + 0x00E000E000E000E0ULL) & 0x0100010001000100ULL) == 0x0100010001000100ULL;
                    if (!ascii || !imprimible) break;
                    p[0] = static_cast<char>(w);
                    p[1] = static_cast<char>(w >> 16);
                    p[2] = static_cast<char>(w >> 32);
                    p[3] = static_cast<char>(w >> 48);
                    p += 4;
                    i += 4;
                }
                if (i >= n) break;
                const char32_t u = static_cast<char32_t>(b[2 * i] | (b[2 * i + 1] << 8));
                // Printable ASCII outside any field's instructions: the bulk of a document.
                if (u - 0x20 < 0x60 && ocultos == 0) {
                    *p++ = static_cast<char>(u);
                    continue;
                }
                if (marca_o_ascii(u, p) || ocultos > 0) {
                    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
                        const char32_t v = static_cast<char32_t>(b[2 * i + 2] | (b[2 * i + 3] << 8));
                        if (v >= 0xDC00 && v <= 0xDFFF) ++i;
                    }
                    continue;
                }
                const char32_t v = i + 1 < n ? static_cast<char32_t>(b[2 * i + 2] | (b[2 * i + 3] << 8)) : 0;
                i += escribir_utf16_como_utf8(p, u, v) - 1;
            }
            return static_cast<std::size_t>(p - inicio);
        });
    }
};

struct Clx {
    std::uint64_t inicio = 0;  // where the PlcPcd starts, in the Clx
    std::uint64_t largo = 0;
};

// The piece table inside the Clx, which starts at `inicio` of the table stream and is `lcb_clx`
// bytes long (the stream holds them): Prc entries are skipped up to the Pcdt.
std::expected<Clx, std::string> buscar_pcdt(VentanaFlujo& tabla, std::uint64_t inicio, std::uint64_t lcb_clx) {
    for (std::uint64_t i = 0; i < lcb_clx;) {
        const auto quiero = static_cast<std::size_t>(std::min<std::uint64_t>(5, lcb_clx - i));
        const std::string_view b = tabla.ver(inicio + i, quiero);
        if (b.size() < quiero) return std::unexpected(std::string(kIncompleto));  // reading was stopped
        const auto tipo = static_cast<unsigned char>(b[0]);
        if (tipo == 0x01) {
            if (i + 3 > lcb_clx) return std::unexpected(std::string(kIncompleto));
            i += 3 + std::uint64_t{le_u16(b, 1)};
        } else if (tipo == 0x02) {
            if (i + 5 > lcb_clx) return std::unexpected(std::string(kIncompleto));
            const std::uint64_t lcb = le_u32(b, 1);
            if (i + 5 + lcb > lcb_clx) return std::unexpected(std::string(kIncompleto));
            if (lcb < 4) return std::unexpected(std::string(kPiezasNoValidas));
            return Clx{inicio + i + 5, lcb};
        } else {
            return std::unexpected(std::string(kPiezasNoValidas));
        }
    }
    return std::unexpected(std::string(kPiezasNoValidas));
}

// Reads one piece from the WordDocument stream a stretch at a time into the filter, never
// splitting a surrogate pair; false once the filter holds the most text an extraction keeps.
bool anadir_pieza(FiltroCampos& filtro, const FlujoCfb& wd, std::uint64_t desde, std::uint64_t largo, bool ocho_bits,
                  std::string& tramo) {
    for (std::uint64_t p = 0; p < largo;) {
        std::uint64_t n = std::min<std::uint64_t>(kTramo, largo - p);
        tramo.resize(static_cast<std::size_t>(n + 2));
        tramo.resize(wd.leer(desde + p, static_cast<std::size_t>(std::min<std::uint64_t>(n + 2, largo - p)), tramo.data()));
        if (!ocho_bits && p + n < largo && tramo.size() >= n + 2) {
            const std::uint16_t ultima = le_u16(tramo, n - 2);
            if (ultima >= 0xD800 && ultima <= 0xDBFF) n += 2;
        }
        const std::string_view trozo = std::string_view(tramo).substr(0, static_cast<std::size_t>(n));
        if (ocho_bits) {
            filtro.anadir(texto_desde_cp1252(trozo));
        } else {
            filtro.anadir_utf16(trozo);
        }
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

TextoOFallo texto_doc(const std::string& ruta, std::stop_token parada) {
    const auto archivo = abrir_cfb(ruta, std::move(parada));
    if (!archivo) return std::unexpected("no es un documento Word valido: " + archivo.error());
    // The streams are read where the header and the piece table point, never whole.
    const auto wd = abrir_flujo_cfb(*archivo, "WordDocument");
    const std::string cabecera = wd ? wd->leer(0, kCabecera) : std::string();
    if (!wd || cabecera.size() < 2 || le_u16(cabecera, 0) != 0xA5EC) return std::unexpected(std::string(kNoWord));
    if (cabecera.size() < 12) return std::unexpected(std::string(kIncompleto));
    const std::uint16_t flags = le_u16(cabecera, 10);
    if ((flags & 0x0100) != 0) return std::unexpected("documento Word cifrado");
    const auto tabla = abrir_flujo_cfb(*archivo, (flags & 0x0200) != 0 ? "1Table" : "0Table");
    if (!tabla) return std::unexpected("falta la tabla del documento Word");
    if (cabecera.size() < kCabecera) return std::unexpected(std::string(kIncompleto));
    const std::uint64_t fc_clx = le_u32(cabecera, 0x1A2);
    const std::uint64_t lcb_clx = le_u32(cabecera, 0x1A6);
    if (tabla->tamano < fc_clx + lcb_clx) return std::unexpected(std::string(kIncompleto));
    if (lcb_clx == 0) return std::unexpected(std::string(kPiezasNoValidas));
    // The table is read where it is needed too: its character positions and its descriptors lie
    // apart, each read on through a window of its own.
    VentanaFlujo posiciones(*tabla);
    VentanaFlujo descriptores_pieza(*tabla);
    const auto plc = buscar_pcdt(posiciones, fc_clx, lcb_clx);
    if (!plc) return std::unexpected(plc.error());

    // Macro and text-box characters are not counted: their text is not read.
    std::uint64_t cp_total = 0;
    for (const std::uint64_t campo : {0x4C, 0x50, 0x54, 0x5C, 0x60}) cp_total += le_u32(cabecera, campo);
    const std::uint64_t n = (plc->largo - 4) / 12;
    const std::uint64_t descriptores = plc->inicio + 4 * (n + 1);
    // Pieces of a sound document never overlap, so together they take at most the stream's bytes;
    // crafted ones that repeat the same bytes stop there instead of multiplying the work.
    std::uint64_t presupuesto = wd->tamano;
    FiltroCampos filtro;
    // Room for the text at once, as far as the character count tells it: it never grows by copies.
    // (and for the three bytes a stretch may take per character before it is looked at).
    filtro.salida.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cp_total + cp_total / 16, LIMITE_TEXTO) + 3 * kTramo));
    std::string tramo;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::string_view cps = posiciones.ver(plc->inicio + 4 * k, 8);
        const std::string_view pcd = descriptores_pieza.ver(descriptores + 8 * k + 2, 4);
        if (cps.size() < 8 || pcd.size() < 4) break;  // reading was stopped
        const std::uint64_t cp_inicio = le_u32(cps, 0);
        const std::uint64_t cp_fin = le_u32(cps, 4);
        if (cp_inicio >= cp_total) break;
        if (cp_fin <= cp_inicio) continue;
        const std::uint64_t caracteres = std::min(cp_fin, cp_total) - cp_inicio;
        const std::uint32_t fc = le_u32(pcd, 0);
        const bool ocho_bits = (fc & 0x40000000) != 0;
        const std::uint64_t desde = ocho_bits ? (fc >> 1) & 0x1FFFFFFF : fc;
        const std::uint64_t largo = ocho_bits ? caracteres : 2 * caracteres;
        if (desde + largo > wd->tamano || largo > presupuesto) continue;
        presupuesto -= largo;
        if (!anadir_pieza(filtro, *wd, desde, largo, ocho_bits, tramo)) break;
    }
    return std::move(filtro.salida);
}

}  // namespace quendra
