// Excel 97-2003 workbooks (BIFF8): the record stream "Workbook" of a compound file. The globals
// give the sheets (name and stream position of each one's BOF) and the shared strings; a sheet is
// read on demand by walking its records from its BOF to the matching EOF. The stream is read where
// the walks go, a stretch at a time, never held whole.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acciones/contenido/cadenas_compartidas.h"
#include "acciones/contenido/marcado.h"
#include "acciones/contenido_antiguos/cfb.h"
#include "acciones/contenido_antiguos/hoja_calculo.h"
#include "util/texto.h"

namespace quendra {

namespace {

constexpr std::uint16_t BOF = 0x0809;
constexpr std::uint16_t BOF_BIFF2 = 0x0009;
constexpr std::uint16_t BOF_BIFF3 = 0x0209;
constexpr std::uint16_t BOF_BIFF4 = 0x0409;
constexpr std::uint16_t FIN = 0x000A;  // EOF
constexpr std::uint16_t FILEPASS = 0x002F;
constexpr std::uint16_t BOUNDSHEET = 0x0085;
constexpr std::uint16_t SST = 0x00FC;
constexpr std::uint16_t CONTINUE = 0x003C;
constexpr std::uint16_t LABELSST = 0x00FD;
constexpr std::uint16_t LABEL = 0x0204;
constexpr std::uint16_t RSTRING = 0x00D6;
constexpr std::uint16_t NUMBER = 0x0203;
constexpr std::uint16_t RK = 0x027E;
constexpr std::uint16_t MULRK = 0x00BD;
constexpr std::uint16_t BOOLERR = 0x0205;
constexpr std::uint16_t FORMULA = 0x0006;
constexpr std::uint16_t STRING = 0x0207;
constexpr std::uint16_t SHRFMLA = 0x04BC;
constexpr std::uint16_t ARRAY = 0x0221;
constexpr std::uint16_t TABLE = 0x0236;
constexpr std::uint16_t VERSION_BIFF8 = 0x0600;

const char* const kAntiguo = "el libro es de Excel 5 o anterior (BIFF5), que no se lee";

std::uint32_t u16(std::string_view b, std::uint64_t p) {
    return static_cast<unsigned char>(b[p]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[p + 1])) << 8);
}

std::uint32_t u32(std::string_view b, std::uint64_t p) {
    return u16(b, p) | (u16(b, p + 2) << 16);
}

double f64(std::string_view b, std::uint64_t p) {
    return std::bit_cast<double>(u32(b, p) | (static_cast<std::uint64_t>(u32(b, p + 4)) << 32));
}

// One record: its type and the bounds of its body in the stream.
struct Registro {
    std::uint16_t tipo;
    std::uint64_t inicio;
    std::uint64_t fin;
    // Shorter than the record only when reading was stopped. Valid until the next read.
    std::string_view cuerpo(VentanaFlujo& flujo) const { return flujo.ver(inicio, static_cast<std::size_t>(fin - inicio)); }
};

// The record at `p`, or none when its header or body would pass `limite` (a cut record ends a walk,
// as reading stopped does).
std::optional<Registro> registro_en(VentanaFlujo& flujo, std::uint64_t p, std::uint64_t limite) {
    limite = std::min<std::uint64_t>(limite, flujo.tamano());
    if (p + 4 > limite) return std::nullopt;
    const std::string_view cabeza = flujo.ver(p, 4);
    if (cabeza.size() < 4) return std::nullopt;
    const std::uint64_t fin = p + 4 + u16(cabeza, 2);
    if (fin > limite) return std::nullopt;
    return Registro{static_cast<std::uint16_t>(u16(cabeza, 0)), p + 4, fin};
}

// The characters of one string, 8-bit runs and 16-bit runs as they come, straight into UTF-8: an
// 8-bit character is the code point of its byte, and a high surrogate waits for the unit after
// it, also when a CONTINUE record stands between them.
class TextoCadena final {
public:
    explicit TextoCadena(std::string& texto) : texto_(texto) {}
    void ocho_bits(std::string_view b) {
        solitaria();
        const std::size_t antes = texto_.size();
        texto_.resize_and_overwrite(antes + 2 * b.size(), [&](char* inicio, std::size_t) {
            char* p = inicio + antes;
            for (const char c : b) {
                const auto u = static_cast<unsigned char>(c);
                if (u < 0x80) {
                    *p++ = c;
                } else {
                    *p++ = static_cast<char>(0xC0 | (u >> 6));
                    *p++ = static_cast<char>(0x80 | (u & 0x3F));
                }
            }
            return static_cast<std::size_t>(p - inicio);
        });
    }
    void dieciseis_bits(std::string_view b) {
        b = b.substr(0, b.size() & ~std::size_t{1});
        if (b.empty()) return;
        if (alta_ != 0) {
            if (const std::uint32_t v = u16(b, 0); v >= 0xDC00 && v <= 0xDFFF) {
                anadir_utf8(texto_, 0x10000 + ((alta_ - 0xD800) << 10) + (v - 0xDC00));
                b.remove_prefix(2);
            } else {
                texto_ += "\xEF\xBF\xBD";
            }
            alta_ = 0;
        }
        if (const std::uint32_t u = b.empty() ? 0 : u16(b, b.size() - 2); u >= 0xD800 && u <= 0xDBFF) {
            alta_ = u;
            b.remove_suffix(2);
        }
        anadir_desde_utf16(texto_, b, true);
    }
    // The end of the string: a surrogate still waiting stands alone.
    void terminar() { solitaria(); }

private:
    void solitaria() {
        if (alta_ != 0) texto_ += "\xEF\xBF\xBD";
        alta_ = 0;
    }
    static std::uint32_t u16(std::string_view b, std::size_t p) {
        return static_cast<unsigned char>(b[p]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[p + 1])) << 8);
    }
    std::string& texto_;
    char32_t alta_ = 0;  // a high surrogate waiting for its pair
};

// A record's body and the CONTINUE records after it, read as one run of bytes; except that the
// characters of a string that cross into a CONTINUE restart there with a flag byte of their own
// (8- or 16-bit characters). Every read stops at the last CONTINUE: nothing outside is touched.
class LectorContinuado final {
public:
    LectorContinuado(VentanaFlujo& flujo, std::uint64_t pos, std::uint64_t fin) : flujo_(flujo), pos_(pos), fin_(fin) {}

    bool byte(std::uint32_t& v) {
        if (!asegurar()) return false;
        const std::string_view b = flujo_.ver(pos_, 1);
        if (b.empty()) return false;
        v = static_cast<unsigned char>(b[0]);
        ++pos_;
        return true;
    }
    bool entero(std::uint32_t& v, int bytes) {
        v = 0;
        for (int i = 0; i < bytes; ++i) {
            std::uint32_t b = 0;
            if (!byte(b)) return false;
            v |= b << (8 * i);
        }
        return true;
    }
    bool saltar(std::uint64_t n) {
        while (n > 0) {
            if (!asegurar()) return false;
            const std::uint64_t paso = std::min(n, fin_ - pos_);
            pos_ += paso;
            n -= paso;
        }
        return true;
    }
    // `cch` characters into `texto`. False when the records end first; what was read stays.
    bool caracteres(std::uint64_t cch, bool alto, TextoCadena& texto) {
        while (cch > 0) {
            if (pos_ >= fin_) {
                if (!siguiente()) return false;
                if (pos_ >= fin_) continue;
                std::uint32_t marca = 0;
                if (!byte(marca)) return false;
                alto = (marca & 1) != 0;
                continue;
            }
            const std::uint64_t ancho = alto ? 2 : 1;
            const std::uint64_t n = std::min(cch, (fin_ - pos_) / ancho);
            if (n == 0) {  // half a 16-bit character before the boundary: damaged, dropped
                pos_ = fin_;
                continue;
            }
            const std::string_view trozo = flujo_.ver(pos_, static_cast<std::size_t>(n * ancho));
            if (trozo.size() < n * ancho) return false;  // reading was stopped
            if (alto) {
                texto.dieciseis_bits(trozo);
            } else {
                texto.ocho_bits(trozo);
            }
            pos_ += n * ancho;
            cch -= n;
        }
        return true;
    }

private:
    bool siguiente() {
        const auto r = registro_en(flujo_, fin_, flujo_.tamano());
        if (!r || r->tipo != CONTINUE) return false;
        pos_ = r->inicio;
        fin_ = r->fin;
        return true;
    }
    bool asegurar() {
        while (pos_ >= fin_) {
            if (!siguiente()) return false;
        }
        return true;
    }

    VentanaFlujo& flujo_;
    std::uint64_t pos_;
    std::uint64_t fin_;
};

// A string of a cell, a STRING record or the shared strings: a 16-bit character count, a flag byte
// and, with their flags, the run count and the size of the extended data, which are skipped.
// False when the records end inside it; `texto` then has what was read, if anything.
bool leer_cadena(LectorContinuado& l, std::string& texto, bool rica) {
    std::uint32_t cch = 0, opciones = 0, corridas = 0, extendido = 0;
    if (!l.entero(cch, 2) || !l.byte(opciones)) return false;
    if (rica && (opciones & 0x08) != 0 && !l.entero(corridas, 2)) return false;
    if (rica && (opciones & 0x04) != 0 && !l.entero(extendido, 4)) return false;
    texto.clear();
    TextoCadena t(texto);
    const bool entera = l.caracteres(cch, (opciones & 0x01) != 0, t);
    t.terminar();
    return entera && l.saltar(4 * static_cast<std::uint64_t>(corridas)) && l.saltar(extendido);
}

// Reads every string the SST and its CONTINUE records hold. The declared count is not trusted in
// either direction: reading ends where the bytes do, and every string takes at least three of them.
CadenasCompartidas leer_sst(VentanaFlujo& flujo, const Registro& r) {
    CadenasCompartidas c;
    // The strings take about the bytes of their records: room for them is made once.
    std::uint64_t bytes = r.fin - r.inicio;
    for (auto s = registro_en(flujo, r.fin, flujo.tamano()); s && s->tipo == CONTINUE; s = registro_en(flujo, s->fin, flujo.tamano())) {
        bytes += s->fin - s->inicio;
    }
    c.reservar(0, bytes);
    LectorContinuado l(flujo, r.inicio, r.fin);
    if (!l.saltar(8)) return c;
    std::string s;
    for (;;) {
        const bool entera = leer_cadena(l, s, true);
        if (entera || !s.empty()) c.anadir(s);
        if (!entera || c.llena) return c;
    }
}

struct HojaXls {
    std::string nombre;
    std::uint64_t posicion;
    bool repetida = false;  // an earlier sheet starts at the same position
};

struct LibroXls {
    std::string bytes;  // the stream, when it was given in memory
    std::optional<VentanaFlujo> flujo;
    CadenasCompartidas cadenas;
    std::vector<HojaXls> hojas;
    std::vector<std::uint64_t> posiciones;  // of every sheet, sorted, without repeats
};

// The cells of one sheet. Its records are walked from its BOF to the matching EOF, and never past
// the next sheet's position: sheets that overlap in a damaged file never give the same cells twice.
std::expected<void, FalloHoja> leer_hoja_xls(LibroXls& libro, std::size_t indice, const ReceptorCeldas& receptor) {
    if (indice >= libro.hojas.size()) return std::unexpected(FalloHoja{"no existe esa hoja"});
    // The sheet is listed and cannot be read: no workbook's text.
    const auto danada = [&]() -> std::expected<void, FalloHoja> {
        return std::unexpected(FalloHoja{"el documento esta danado: la hoja " + libro.hojas[indice].nombre, true});
    };
    const std::uint64_t inicio = libro.hojas[indice].posicion;
    if (libro.hojas[indice].repetida) return std::unexpected(FalloHoja{"la hoja repite la posicion de otra"});
    const auto siguiente = std::upper_bound(libro.posiciones.begin(), libro.posiciones.end(), inicio);
    VentanaFlujo& flujo = *libro.flujo;
    const std::uint64_t limite = siguiente == libro.posiciones.end() ? flujo.tamano() : *siguiente;
    const auto bof = registro_en(flujo, inicio, limite);
    // The workbook lists the sheet, and its first record is not where the list says: the sheet is
    // there and cannot be read.
    if (!bof || bof->tipo != BOF) return danada();

    int profundidad = 1;  // charts inside a sheet are sub-streams of their own, skipped whole
    std::optional<std::pair<std::uint32_t, std::uint32_t>> formula_texto;
    bool seguir = true;
    std::string copia;
    std::uint64_t hasta = bof->fin;  // where the record after the last one walked starts
    for (auto r = registro_en(flujo, bof->fin, limite); r && seguir && profundidad > 0; r = registro_en(flujo, r->fin, limite)) {
        hasta = r->fin;
        if (r->tipo == BOF) ++profundidad;
        if (r->tipo == FIN) --profundidad;
        if (profundidad != 1) continue;
        // Copied: reading a string below may move the window the body was seen through.
        copia.assign(r->cuerpo(flujo));
        // The stream holds the record (its size is what the file holds), so its bytes could not be
        // read: a stop, or the file failing under us. Either way the sheet is not whole.
        if (copia.size() < r->fin - r->inicio) return danada();
        const std::string_view b = copia;
        const std::uint64_t n = b.size();
        const auto fila = [&] { return u16(b, 0); };
        const auto columna = [&] { return u16(b, 2); };
        // A formula's text result is the STRING record after it (a shared formula, array or table
        // may stand between); any other record means it has none.
        if (r->tipo != STRING && r->tipo != CONTINUE && r->tipo != SHRFMLA && r->tipo != ARRAY && r->tipo != TABLE) {
            formula_texto.reset();
        }
        switch (r->tipo) {
        case LABELSST:
            if (n >= 10) {
                if (const std::uint32_t i = u32(b, 6); i < libro.cadenas.size()) {
                    seguir = receptor(fila(), columna(), std::string(libro.cadenas[i]));
                }
            }
            break;
        case LABEL:
        case RSTRING:
            if (n >= 6) {
                LectorContinuado l(flujo, r->inicio + 6, r->fin);
                std::string s;
                leer_cadena(l, s, false);
                seguir = receptor(fila(), columna(), std::move(s));
            }
            break;
        case NUMBER:
            if (n >= 14) seguir = receptor(fila(), columna(), f64(b, 6));
            break;
        case RK:
            if (n >= 10) seguir = receptor(fila(), columna(), celda_de_rk(u32(b, 6)));
            break;
        case MULRK:
            for (std::uint64_t k = 0; n >= 6 && 4 + 6 * k + 6 <= n - 2 && seguir; ++k) {
                seguir = receptor(fila(), columna() + static_cast<std::uint32_t>(k), celda_de_rk(u32(b, 4 + 6 * k + 2)));
            }
            break;
        case BOOLERR:
            if (n >= 8) {
                const std::uint32_t v = static_cast<unsigned char>(b[6]);
                if (b[7] == 0) {
                    seguir = receptor(fila(), columna(), v != 0);
                } else if (auto e = celda_de_error(static_cast<std::uint8_t>(v))) {
                    seguir = receptor(fila(), columna(), std::move(*e));
                }
            }
            break;
        case FORMULA:
            if (n >= 14) {
                if (u16(b, 12) != 0xFFFF) {
                    seguir = receptor(fila(), columna(), f64(b, 6));
                } else if (b[6] == 0) {
                    formula_texto.emplace(fila(), columna());
                } else if (b[6] == 1) {
                    seguir = receptor(fila(), columna(), b[8] != 0);
                } else if (b[6] == 2) {
                    if (auto e = celda_de_error(static_cast<std::uint8_t>(b[8]))) seguir = receptor(fila(), columna(), std::move(*e));
                }
            }
            break;
        case STRING:
            if (formula_texto) {
                LectorContinuado l(flujo, r->inicio, r->fin);
                std::string s;
                leer_cadena(l, s, false);
                seguir = receptor(formula_texto->first, formula_texto->second, std::move(s));
                formula_texto.reset();
            }
            break;
        default:
            break;
        }
    }
    // The walk ended before the sheet's EOF: at the end of the stream (cut short), or at a record
    // whose head the stream holds and could not be read. A walk that reached the next sheet's
    // position leaves the rest to that sheet.
    if (seguir && profundidad > 0) {
        const bool al_final = limite >= flujo.tamano();
        if (al_final || (hasta + 4 <= limite && flujo.ver(hasta, 4).size() < 4)) return danada();
    }
    return {};
}

// A BOUNDSHEET: the position of the sheet's BOF, visibility and kind (every sheet is listed, hidden
// ones too), and its name with an 8-bit count.
std::optional<HojaXls> leer_boundsheet(VentanaFlujo& flujo, const Registro& r) {
    if (r.fin - r.inicio < 8) return std::nullopt;
    const std::string_view posicion = flujo.ver(r.inicio, 4);
    if (posicion.size() < 4) return std::nullopt;
    HojaXls h{{}, u32(posicion, 0)};
    LectorContinuado l(flujo, r.inicio + 6, r.fin);
    std::uint32_t cch = 0, opciones = 0;
    if (l.byte(cch) && l.byte(opciones)) {
        TextoCadena t(h.nombre);
        l.caracteres(cch, (opciones & 0x01) != 0, t);
        t.terminar();
    }
    return h;
}

}  // namespace

namespace {

// What listing one sheet keeps: its record here, its place in the order and positions, and its name
// twice (here and in the workbook's list).
std::size_t memoria_hoja(const HojaXls& h) {
    return sizeof(HojaXls) + sizeof(std::pair<std::uint64_t, std::size_t>) + sizeof(std::uint64_t) + 2 * memoria_nombre(h.nombre);
}

std::expected<LibroAbierto, std::string> abrir_libro_xls(std::shared_ptr<LibroXls> libro) {
    VentanaFlujo& flujo = *libro->flujo;
    const auto bof = registro_en(flujo, 0, flujo.tamano());
    if (!bof) return std::unexpected(std::string("el flujo del libro esta vacio o cortado"));
    if (bof->tipo == BOF_BIFF2 || bof->tipo == BOF_BIFF3 || bof->tipo == BOF_BIFF4) return std::unexpected(std::string(kAntiguo));
    const std::string_view version = bof->cuerpo(flujo);
    if (bof->tipo != BOF || version.size() < 2) return std::unexpected(std::string("el flujo del libro no empieza por un registro BOF"));
    if (u16(version, 0) != VERSION_BIFF8) return std::unexpected(std::string(kAntiguo));

    // The sheets listed are charged what they keep against the extraction's bound
    // (LIMITE_ACUMULADO): the records are 12 bytes, so a stream could otherwise list tens of
    // millions. The sheets past the bound are not listed, and the text is that of those listed.
    std::size_t memoria = 0;
    for (auto r = registro_en(flujo, bof->fin, flujo.tamano()); r && r->tipo != FIN; r = registro_en(flujo, r->fin, flujo.tamano())) {
        if (r->tipo == FILEPASS) return std::unexpected(std::string("el libro esta cifrado con contrasena"));
        if (r->tipo == BOUNDSHEET) {
            if (memoria > LIMITE_ACUMULADO) continue;
            if (auto h = leer_boundsheet(flujo, *r)) {
                memoria += memoria_hoja(*h);
                libro->hojas.push_back(std::move(*h));
            }
        } else if (r->tipo == SST && libro->cadenas.size() == 0) {
            libro->cadenas = leer_sst(flujo, *r);
        }
    }
    std::vector<std::pair<std::uint64_t, std::size_t>> orden;
    orden.reserve(libro->hojas.size());
    for (std::size_t i = 0; i < libro->hojas.size(); ++i) orden.emplace_back(libro->hojas[i].posicion, i);
    std::sort(orden.begin(), orden.end());
    for (std::size_t k = 0; k < orden.size(); ++k) {
        if (k > 0 && orden[k].first == orden[k - 1].first) {
            libro->hojas[orden[k].second].repetida = true;
        } else {
            libro->posiciones.push_back(orden[k].first);
        }
    }

    LibroAbierto abierto;
    abierto.hojas.reserve(libro->hojas.size());
    for (const auto& h : libro->hojas) abierto.hojas.push_back(h.nombre);
    abierto.recorrer_hoja = [libro](std::size_t i, const ReceptorCeldas& receptor) { return leer_hoja_xls(*libro, i, receptor); };
    return abierto;
}

}  // namespace

std::expected<LibroAbierto, std::string> abrir_flujo_biff8(std::string flujo_bytes) {
    auto libro = std::make_shared<LibroXls>();
    libro->bytes = std::move(flujo_bytes);
    libro->flujo.emplace(std::string_view(libro->bytes));
    return abrir_libro_xls(std::move(libro));
}

namespace {

std::expected<LibroAbierto, std::string> libro_de_cfb(const std::expected<ArchivoCfb, std::string>& cfb) {
    if (!cfb) return std::unexpected(cfb.error());
    if (auto flujo = abrir_flujo_cfb(*cfb, "Workbook")) {
        auto libro = std::make_shared<LibroXls>();
        libro->flujo.emplace(std::move(*flujo));
        return abrir_libro_xls(std::move(libro));
    }
    if (abrir_flujo_cfb(*cfb, "Book")) return std::unexpected(std::string(kAntiguo));
    return std::unexpected(std::string("el archivo no tiene el flujo Workbook de un libro"));
}

}  // namespace

std::expected<LibroAbierto, std::string> abrir_xls(const std::string& ruta, std::stop_token parada) {
    return libro_de_cfb(abrir_cfb(ruta, std::move(parada)));
}

std::expected<LibroAbierto, std::string> abrir_xls_de_bytes(std::string bytes) {
    return libro_de_cfb(abrir_cfb_de_bytes(std::move(bytes)));
}

}  // namespace quendra
