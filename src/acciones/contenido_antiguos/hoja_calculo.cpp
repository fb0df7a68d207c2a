// The binary workbooks' common part: the text form of a cell, a sheet's cells put in order, the
// choice of format, and the workbook's text (rows of tab-separated cells, sheet after sheet).

#include "acciones/contenido_antiguos/hoja_calculo.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <string_view>

#include "acciones/contenido/extraccion.h"
#include "acciones/contenido/lectores.h"
#include "acciones/contenido/marcado.h"
#include "acciones/contenido_antiguos/antiguos.h"

namespace quendra {

namespace {

// The shortest decimal that reads back to the same double, never with an exponent: std::to_chars
// in fixed notation without a precision gives exactly that ("3", "2.5", "0.001").
std::string texto_numero(double x) {
    // No spreadsheet holds these; a damaged record that decodes to one gives no text.
    if (!std::isfinite(x)) return {};
    char buf[400];  // the longest plain form of a double (its smallest subnormal) is 327 characters
    const auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    if (ec != std::errc{}) return {};
    return std::string(buf, fin);
}

struct TextoDeCelda {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(double x) const { return texto_numero(x); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const FechaSerial& f) const { return texto_numero(f.dias); }
    std::string operator()(const TextoIsoCelda& t) const { return t.texto; }
    std::string operator()(const ErrorCelda& e) const { return e.codigo; }
};

}  // namespace

std::string texto_celda(const Celda& celda) {
    return std::visit(TextoDeCelda{}, celda);
}

Celda celda_de_rk(std::uint32_t rk) {
    const bool centesimas = (rk & 1) != 0;
    if ((rk & 2) != 0) {
        const std::int64_t v = static_cast<std::int32_t>(rk) >> 2;
        if (!centesimas) return v;
        if (v % 100 == 0) return v / 100;
        return static_cast<double>(v) / 100.0;
    }
    const double d = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
    return centesimas ? d / 100.0 : d;
}

std::optional<ErrorCelda> celda_de_error(std::uint8_t codigo) {
    switch (codigo) {
    case 0x00: return ErrorCelda{"#NULL!"};
    case 0x07: return ErrorCelda{"#DIV/0!"};
    case 0x0F: return ErrorCelda{"#VALUE!"};
    case 0x17: return ErrorCelda{"#REF!"};
    case 0x1D: return ErrorCelda{"#NAME?"};
    case 0x24: return ErrorCelda{"#NUM!"};
    case 0x2A: return ErrorCelda{"#N/A"};
    case 0x2B: return ErrorCelda{"#DATA!"};  // the value was still being fetched
    default: return std::nullopt;
    }
}

namespace {

// The text of a cell: a text cell is looked at where it is, the other kinds are made in `otra`.
std::string_view vista_texto(const Celda& celda, std::string& otra) {
    if (const std::string* s = std::get_if<std::string>(&celda)) return *s;
    otra = texto_celda(celda);
    return otra;
}

// What a string holds outside itself, with the allocator's own bookkeeping.
std::size_t memoria_fuera(const std::string& s) {
    static const std::size_t en_linea = std::string().capacity();
    return s.capacity() > en_linea ? s.capacity() + 1 + 16 : 0;
}

std::size_t memoria_fuera(const Celda& celda) {
    if (const auto* s = std::get_if<std::string>(&celda)) return memoria_fuera(*s);
    if (const auto* t = std::get_if<TextoIsoCelda>(&celda)) return memoria_fuera(t->texto);
    if (const auto* e = std::get_if<ErrorCelda>(&celda)) return memoria_fuera(e->codigo);
    return 0;
}

// Appends `t` so that `salida` stays within `tope` bytes, cut at a character boundary.
void anadir_acotado(std::string& salida, std::string_view t, std::size_t tope) {
    salida += cortar_en_caracter(t, tope - std::min(tope, salida.size()));
}

// Writes a sheet's text while its cells come in row-and-column order, with no cell kept: the
// usual file costs only its text. A cell given again at the position just written replaces it. A
// cell before that position cannot be placed any more: the writer then stops and says so, and the
// sheet is read again through AcopioHoja.
class EscritorHoja final {
public:
    EscritorHoja(std::string& salida, std::size_t tope) : salida_(salida), tope_(tope) {}

    bool anadir(std::uint32_t fila, std::uint32_t columna, const Celda& celda) {
        const std::string_view t = vista_texto(celda, otra_);
        if (es_blanco(t)) return true;
        if (abierta_) {
            if (fila < fila_ || (fila == fila_ && columna < columna_)) {
                desordenada_ = true;
                return false;
            }
            if (fila == fila_ && columna == columna_) {
                salida_.resize(inicio_);
            } else {
                salida_ += fila == fila_ ? '\t' : '\n';
            }
        }
        abierta_ = true;
        fila_ = fila;
        columna_ = columna;
        inicio_ = salida_.size();
        anadir_acotado(salida_, t, tope_);
        return salida_.size() < tope_;
    }
    void terminar() {
        if (abierta_) salida_ += '\n';
    }
    bool desordenada() const { return desordenada_; }

private:
    std::string& salida_;
    std::size_t tope_;
    std::string otra_;
    bool abierta_ = false;
    bool desordenada_ = false;
    std::uint32_t fila_ = 0;
    std::uint32_t columna_ = 0;
    std::size_t inicio_ = 0;  // where the last cell's text begins
};

}  // namespace

bool AcopioHoja::anadir(std::uint32_t fila, std::uint32_t columna, Celda celda) {
    if (memoria_ > tope_) return false;
    std::string otra;
    if (es_blanco(vista_texto(celda, otra))) return true;
    memoria_ += sizeof(Situada) + memoria_fuera(celda);
    celdas_.push_back(Situada{fila, columna, static_cast<std::uint32_t>(celdas_.size()), std::move(celda)});
    return memoria_ <= tope_;
}

void AcopioHoja::ordenar() {
    const auto antes = [](const Situada& a, const Situada& b) {
        if (a.fila != b.fila) return a.fila < b.fila;
        return a.columna != b.columna ? a.columna < b.columna : a.orden < b.orden;
    };
    // Files give their cells in order; only a file that does not pays for the sort, which needs no
    // room of its own (the arrival order keeps the last cell of a position last).
    if (!std::is_sorted(celdas_.begin(), celdas_.end(), antes)) std::sort(celdas_.begin(), celdas_.end(), antes);
}

HojaLeida AcopioHoja::terminar() && {
    ordenar();
    HojaLeida hoja;
    std::uint32_t fila = 0;
    for (; !celdas_.empty(); celdas_.pop_front()) {
        Situada& c = celdas_.front();
        // Of several cells at one position the file's last one stands, as when it was written over.
        if (celdas_.size() > 1 && celdas_[1].fila == c.fila && celdas_[1].columna == c.columna) continue;
        if (hoja.filas.empty() || c.fila != fila) hoja.filas.emplace_back();
        fila = c.fila;
        hoja.filas.back().push_back(std::move(c.celda));
    }
    memoria_ = 0;
    return hoja;
}

void AcopioHoja::escribir(std::string& salida, std::size_t tope) && {
    ordenar();
    EscritorHoja escritor(salida, tope);
    for (; !celdas_.empty(); celdas_.pop_front()) {
        const Situada& c = celdas_.front();
        if (!escritor.anadir(c.fila, c.columna, c.celda)) break;
    }
    celdas_.clear();
    memoria_ = 0;
    escritor.terminar();
}

std::expected<HojaLeida, std::string> LibroAbierto::leer_hoja(std::size_t indice) const {
    AcopioHoja acopio;
    auto r = recorrer_hoja(indice, [&](std::uint32_t fila, std::uint32_t columna, Celda celda) {
        return acopio.anadir(fila, columna, std::move(celda));
    });
    if (!r) return std::unexpected(std::move(r.error().texto));
    return std::move(acopio).terminar();
}

std::size_t memoria_nombre(const std::string& nombre) { return sizeof(std::string) + memoria_fuera(nombre); }

std::expected<LibroAbierto, std::string> abrir_libro(const std::string& ruta, std::stop_token parada) {
    const std::string ext = extension_mayusculas(ruta);
    if (ext == "XLS") return abrir_xls(ruta, parada);
    if (ext == "XLSB") return abrir_xlsb(ruta, parada);
    // Any other name: each format in turn, each recognising its own container.
    if (auto libro = abrir_xls(ruta, parada)) return libro;
    if (auto libro = abrir_xlsb(ruta, parada)) return libro;
    return std::unexpected(std::string("no se puede detectar el formato del libro"));
}

TextoOFallo texto_hoja_calculo(const std::string& ruta, std::stop_token parada) {
    auto libro = abrir_libro(ruta, parada);
    if (!libro) return std::unexpected("no es un Excel valido: " + libro.error());
    // One byte past the bound tells that the text was cut there.
    constexpr std::size_t tope = LIMITE_ACUMULADO + 1;
    std::string r;
    for (std::size_t i = 0; i < libro->hojas.size() && !parada.stop_requested(); ++i) {
        const std::size_t inicio = r.size();
        EscritorHoja escritor(r, tope);
        const auto leida = libro->recorrer_hoja(i, [&](std::uint32_t fila, std::uint32_t columna, Celda celda) {
            return escritor.anadir(fila, columna, celda);
        });
        if (!leida) {
            r.resize(inicio);
            if (parada.stop_requested()) break;  // answered as a stop below
            if (leida.error().danada) return std::unexpected(std::move(leida.error().texto));
            continue;
        }
        if (escritor.desordenada()) {
            // Read again with its cells kept, charged what they take beside the text already here.
            r.resize(inicio);
            AcopioHoja acopio(tope - std::min(tope, r.size()));
            const auto otra = libro->recorrer_hoja(i, [&](std::uint32_t fila, std::uint32_t columna, Celda celda) {
                return acopio.anadir(fila, columna, std::move(celda));
            });
            if (!otra && otra.error().danada && !parada.stop_requested()) return std::unexpected(otra.error().texto);
            if (otra) std::move(acopio).escribir(r, tope);
        } else {
            escritor.terminar();
        }
        if (r.size() > LIMITE_ACUMULADO) break;
    }
    // A sheet whose reading a stop ended is cut short somewhere.
    if (parada.stop_requested()) return std::unexpected(std::string(kExtraccionDetenida));
    return r;
}

}  // namespace quendra
