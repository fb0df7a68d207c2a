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

bool AcopioHoja::anadir(std::uint32_t fila, std::uint32_t columna, Celda celda) {
    if (texto_ > LIMITE_ACUMULADO) return false;
    // Text cells are measured without a copy; every other kind is short.
    const std::string* s = std::get_if<std::string>(&celda);
    const std::string otro = s == nullptr ? texto_celda(celda) : std::string();
    const std::string_view texto = s != nullptr ? std::string_view(*s) : std::string_view(otro);
    if (es_blanco(texto)) return true;
    texto_ += texto.size() + 1;  // and its tab or line break
    celdas_.push_back(Situada{fila, columna, std::move(celda)});
    return texto_ <= LIMITE_ACUMULADO;
}

HojaLeida AcopioHoja::terminar() && {
    const auto antes = [](const Situada& a, const Situada& b) { return a.fila != b.fila ? a.fila < b.fila : a.columna < b.columna; };
    // Files give their cells in order; only a file that does not pays for the sort.
    if (!std::is_sorted(celdas_.begin(), celdas_.end(), antes)) std::stable_sort(celdas_.begin(), celdas_.end(), antes);
    HojaLeida hoja;
    hoja.texto = texto_;
    std::uint32_t fila = 0;
    for (std::size_t i = 0; i < celdas_.size(); ++i) {
        // Of several cells at one position the file's last one stands, as when it was written over.
        if (i + 1 < celdas_.size() && celdas_[i + 1].fila == celdas_[i].fila && celdas_[i + 1].columna == celdas_[i].columna) {
            continue;
        }
        if (hoja.filas.empty() || celdas_[i].fila != fila) hoja.filas.emplace_back();
        fila = celdas_[i].fila;
        hoja.filas.back().push_back(std::move(celdas_[i].celda));
    }
    celdas_.clear();
    return hoja;
}

std::expected<LibroAbierto, std::string> abrir_libro(const std::string& ruta) {
    const std::string ext = extension_mayusculas(ruta);
    if (ext == "XLS") return abrir_xls(ruta);
    if (ext == "XLSB") return abrir_xlsb(ruta);
    // Any other name: each format in turn, each recognising its own container.
    if (auto libro = abrir_xls(ruta)) return libro;
    if (auto libro = abrir_xlsb(ruta)) return libro;
    return std::unexpected(std::string("no se puede detectar el formato del libro"));
}

TextoOFallo texto_hoja_calculo(const std::string& ruta) {
    auto libro = abrir_libro(ruta);
    if (!libro) return std::unexpected("no es un Excel valido: " + libro.error());
    std::string r;
    std::string otra;
    for (std::size_t i = 0; i < libro->hojas.size(); ++i) {
        const auto hoja = libro->leer_hoja(i);
        if (!hoja) continue;
        r.reserve(r.size() + hoja->texto);
        for (const auto& fila : hoja->filas) {
            bool alguna = false;
            for (const auto& celda : fila) {
                // A text cell is looked at where it is; the other kinds are short.
                const std::string* s = std::get_if<std::string>(&celda);
                if (s == nullptr) otra = texto_celda(celda);
                const std::string_view t = s != nullptr ? std::string_view(*s) : std::string_view(otra);
                if (es_blanco(t)) continue;
                if (alguna) r += '\t';
                r += t;
                alguna = true;
            }
            if (alguna) r += '\n';
        }
        if (r.size() > LIMITE_ACUMULADO) break;
    }
    return r;
}

}  // namespace quendra
