// RTF in one pass over the bytes: groups carry a skip flag, so font tables, pictures, field
// instructions and optional destinations give no text; \u characters and their replacement
// characters (counted by \uc) give their character once.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acciones/contenido/extraccion.h"
#include "acciones/contenido_antiguos/antiguos.h"
#include "util/nombres.h"
#include "util/texto.h"

namespace quendra {

namespace {

// Destinations whose text is not the document's.
constexpr std::string_view DESTINOS_OMITIDOS[] = {
    "fonttbl", "colortbl", "stylesheet", "info",     "pict",      "object",  "header",   "listtable",
    "listoverridetable", "latentstyles", "generator", "themedata", "datastore", "rsidtbl", "xmlnstbl", "fldinst",
};

bool es_letra(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool es_cifra(unsigned char c) { return c >= '0' && c <= '9'; }

int valor_hex(unsigned char c) {
    if (es_cifra(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The two bytes after \' as an unsigned hexadecimal number: two digits, or "+" and one.
int byte_hex(unsigned char a, unsigned char b) {
    const int bajo = valor_hex(b);
    if (bajo < 0) return -1;
    if (a == '+') return bajo;
    const int alto = valor_hex(a);
    return alto < 0 ? -1 : alto * 16 + bajo;
}

}  // namespace

struct EstadoRtf {
    std::string salida;
    std::vector<bool> pila;
    bool omitir = false;
    std::int64_t uc = 1;
    std::int64_t pendientes = 0;

    void emitir(std::string_view t) {
        if (!omitir) salida += t;
    }
    // A character of the text proper: one replacement character still owed to a \u is dropped.
    void caracter(unsigned char c) {
        if (pendientes > 0) {
            --pendientes;
            return;
        }
        if (c < 0x80) {
            emitir(std::string_view(reinterpret_cast<const char*>(&c), 1));
        } else {
            emitir(texto_desde_cp1252(std::string_view(reinterpret_cast<const char*>(&c), 1)));
        }
    }
    void palabra(std::string_view nombre, std::optional<std::int64_t> parametro);
};

void EstadoRtf::palabra(std::string_view nombre, std::optional<std::int64_t> parametro) {
    for (const auto d : DESTINOS_OMITIDOS) {
        if (nombre == d) {
            omitir = true;
            return;
        }
    }
    if (omitir) return;
    if (nombre == "u" && parametro) {
        const std::int64_t n = *parametro < 0 ? *parametro + 65536 : *parametro;
        if (n >= 0 && n <= 0x10FFFF && (n < 0xD800 || n > 0xDFFF)) {
            std::string t;
            anadir_utf8(t, static_cast<char32_t>(n));
            emitir(t);
        }
        pendientes = uc;
    } else if (nombre == "uc") {
        uc = !parametro ? 1 : (*parametro < 0 ? 0 : *parametro);
    } else if (nombre == "par" || nombre == "line" || nombre == "sect" || nombre == "page" || nombre == "row") {
        emitir("\n");
    } else if (nombre == "tab" || nombre == "cell") {
        emitir("\t");
    } else if (nombre == "emdash" || nombre == "endash" || nombre == "bullet") {
        emitir("-");
    } else if (nombre == "lquote" || nombre == "rquote") {
        emitir("'");
    } else if (nombre == "ldblquote" || nombre == "rdblquote") {
        emitir("\"");
    }
}

namespace {

// The signed parameter of the digits `cifras` (after an optional minus); none on overflow.
std::optional<std::int64_t> parametro_de(std::string_view cifras, bool negativo) {
    if (cifras.empty()) return std::nullopt;
    const std::uint64_t tope = negativo ? std::uint64_t{1} << 63 : std::numeric_limits<std::int64_t>::max();
    std::uint64_t v = 0;
    for (const char c : cifras) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (tope - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    if (negativo) return v == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
    return static_cast<std::int64_t>(v);
}

// Reads `bytes` into `e` and answers how many were used. Unless `final`, it stops before a token
// that the next bytes could still change (a control word, an escape or a group's opening that
// reaches the end), so that a piece read later starts with that token.
std::size_t recorrer_rtf(EstadoRtf& e, std::string_view bytes, bool final) {
    const std::size_t n = bytes.size();
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    // The cut at LIMITE_TEXTO keeps a prefix that is already complete, so nothing further matters.
    while (i < n && e.salida.size() < LIMITE_TEXTO) {
        const unsigned char c = b(i);
        if (c == '\n' || c == '\r') {
            ++i;
        } else if (c == '{') {
            if (!final && i + 2 >= n) return i;
            e.pila.push_back(e.omitir);
            if (i + 2 < n && b(i + 1) == '\\' && b(i + 2) == '*') e.omitir = true;
            ++i;
        } else if (c == '}') {
            if (e.pila.empty()) {
                e.omitir = false;
            } else {
                e.omitir = e.pila.back();
                e.pila.pop_back();
            }
            ++i;
        } else if (c != '\\') {
            e.caracter(c);
            ++i;
        } else if (i + 1 == n) {
            if (!final) return i;
            break;
        } else {
            const unsigned char s = b(i + 1);
            if (s == '\'') {
                if (!final && i + 3 >= n) return i;
                const int v = i + 3 < n ? byte_hex(b(i + 2), b(i + 3)) : -1;
                if (v >= 0) {
                    e.caracter(static_cast<unsigned char>(v));
                } else if (e.pendientes > 0) {
                    --e.pendientes;
                }
                i += 4;
            } else if (s == '\\' || s == '{' || s == '}') {
                e.caracter(s);
                i += 2;
            } else if (s == '_' || s == '~') {
                e.emitir(s == '_' ? "-" : " ");
                i += 2;
            } else if (es_letra(s)) {
                std::size_t j = i + 1;
                while (j < n && es_letra(b(j))) ++j;
                const std::string_view nombre = bytes.substr(i + 1, j - i - 1);
                bool negativo = false;
                if (j < n && b(j) == '-') {
                    negativo = true;
                    ++j;
                }
                const std::size_t inicio_cifras = j;
                while (j < n && es_cifra(b(j))) ++j;
                if (!final && j >= n) return i;
                const auto parametro = parametro_de(bytes.substr(inicio_cifras, j - inicio_cifras), negativo);
                if (j < n && b(j) == ' ') ++j;
                e.palabra(nombre, parametro);
                i = j;
            } else {
                // "*", "-", ":", "|" and every other symbol: nothing.
                i += 2;
            }
        }
    }
    return std::min(i, n);
}

// A token held back longer than this is read as it stands: no real control word comes near it,
// and a hostile file must not make the reader keep a whole file of letters.
constexpr std::size_t kRestoMaximo = 65536;

}  // namespace

std::string texto_rtf(std::string_view bytes) {
    EstadoRtf e;
    recorrer_rtf(e, bytes, true);
    return std::move(e.salida);
}

LectorRtf::LectorRtf() : estado_(std::make_unique<EstadoRtf>()) {}
LectorRtf::~LectorRtf() = default;

bool LectorRtf::anadir(std::string_view trozo) {
    std::string_view datos = trozo;
    if (!resto_.empty()) {
        resto_.append(trozo);
        datos = resto_;
    }
    const std::size_t usados = recorrer_rtf(*estado_, datos, false);
    std::string resto(datos.substr(usados));
    resto_ = std::move(resto);
    if (resto_.size() > kRestoMaximo) {
        recorrer_rtf(*estado_, resto_, true);
        resto_.clear();
    }
    return estado_->salida.size() < LIMITE_TEXTO;
}

std::string LectorRtf::terminar() && {
    recorrer_rtf(*estado_, resto_, true);
    resto_.clear();
    return std::move(estado_->salida);
}

}  // namespace quendra
