#pragma once
// Bytes of a text file to text, and markup (XML or HTML) to plain text with one small forgiving
// scanner instead of a parser, shared by every reader of the text extraction.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendra {

// The encoding is guessed only from a byte-order mark (UTF-16 either way, or UTF-8) and from
// whether the bytes are valid UTF-8; anything else is read as Windows-1252. Never fails.
std::string decodificar_texto(std::string bytes);

// UTF-16 text in either byte order, no byte-order mark: an odd last byte is ignored and each
// unpaired surrogate becomes U+FFFD.
std::string desde_utf16(std::string_view bytes, bool little_endian);
// The same, appended to `destino`.
void anadir_desde_utf16(std::string& destino, std::string_view bytes, bool little_endian);

// Writes at `p` the UTF-8 of the character that starts with the UTF-16 unit `u` (at least 0x80),
// `v` being the unit after it (0 when there is none), and moves `p` on; answers how many units it
// took: 2 for a pair of surrogates. An unpaired surrogate is U+FFFD.
inline std::size_t escribir_utf16_como_utf8(char*& p, char32_t u, char32_t v) {
    if (u < 0x800) {
        *p++ = static_cast<char>(0xC0 | (u >> 6));
        *p++ = static_cast<char>(0x80 | (u & 0x3F));
        return 1;
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
        if (u <= 0xDBFF && v >= 0xDC00 && v <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
            *p++ = static_cast<char>(0xF0 | (cp >> 18));
            *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
            return 2;
        }
        u = 0xFFFD;
    }
    *p++ = static_cast<char>(0xE0 | (u >> 12));
    *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (u & 0x3F));
    return 1;
}

// Empty, or only Unicode White_Space.
bool es_blanco(std::string_view texto);

// The character references "&lt;" "&gt;" "&amp;" "&quot;" "&apos;" "&nbsp;" (a plain space) and
// numeric ones; anything else stays as written.
std::string decodificar_entidades(std::string_view texto);

// Element names (prefix included, compared byte for byte) that shape the text of one reader.
struct ListasMarcado {
    std::vector<std::string_view> solo_dentro;         // when not empty, text is kept only inside these
    std::vector<std::string_view> salto_al_cerrar;     // a closing tag appends "\n"
    std::vector<std::string_view> tab_al_cerrar;       // a closing tag appends "\t"
    std::vector<std::string_view> tab_al_abrir;        // an opening or self-closing tag appends "\t"
    std::vector<std::string_view> salto_al_abrir;      // an opening or self-closing tag appends "\n"
};

// The text of `marcado` (valid UTF-8): tags, comments and attributes dropped, CDATA copied as it is,
// entities decoded. An unterminated comment or tag ends the text at its "<". Stops once the output
// is longer than `tope` bytes: what follows could only be cut away later.
std::string texto_de_marcado(std::string_view marcado, const ListasMarcado& listas,
                             std::size_t tope = std::numeric_limits<std::size_t>::max());

// Feeds `trozo` to `procesar(bytes, final)` after the bytes the last piece left waiting in
// `pendiente`: these are joined with only as much of the new piece as it takes to decide them, so a
// piece is never copied whole. `procesar` sets `pendiente` again to whatever it cannot decide yet
// (always a few bytes) and stops early once `parar()`.
template <class Procesar, class Parar>
void procesar_tras_pendiente(std::string& pendiente, std::string_view trozo, Procesar&& procesar, Parar&& parar) {
    constexpr std::size_t kJunta = 64;
    while (!pendiente.empty() && !trozo.empty() && !parar()) {
        const std::size_t k = trozo.size() < kJunta ? trozo.size() : kJunta;
        std::string junta = std::move(pendiente);
        pendiente.clear();
        junta.append(trozo.substr(0, k));
        trozo.remove_prefix(k);
        procesar(std::string_view(junta), false);
    }
    if (pendiente.empty() && !trozo.empty() && !parar()) procesar(trozo, false);
}

// The scanner of texto_de_marcado fed a piece at a time (pieces of valid UTF-8 may split a
// character): the text it appends to `salida` is the one the whole input would give. Only what a
// decision still waits for is kept between pieces (a few bytes, and at most the first bytes of a
// tag), so an input of any size costs its output and little more.
class EscanerMarcado final {
public:
    EscanerMarcado(const ListasMarcado& listas, std::string& salida,
                   std::size_t tope = std::numeric_limits<std::size_t>::max());
    // False once the output is longer than `tope`: nothing further can count.
    bool anadir(std::string_view trozo);
    // The end of the input: what was still waiting is decided.
    void terminar();
    bool lleno() const { return salida_.size() > tope_; }

private:
    enum class Estado { texto, menor, comentario, cdata, etiqueta, fin };
    void procesar(std::string_view b, bool final);
    // `etiqueta` is the tag's text after its leading "/" (its first bytes, when it was split).
    void cerrar_etiqueta(std::string_view etiqueta, bool cierre, bool autocierre);
    void absorber_etiqueta(std::string_view parte);
    bool recoger() const { return !filtrar_ || profundidad_ > 0; }

    std::vector<std::pair<std::string_view, std::uint8_t>> nombres_;  // each name's effects
    bool filtrar_;
    std::string& salida_;
    std::size_t tope_;
    std::int32_t profundidad_ = 0;
    Estado estado_ = Estado::texto;
    std::string pendiente_;  // the bytes a decision waits on, at the start of the next piece
    // A tag split between pieces: whether it closes, whether its leading "/" are still running, its
    // first bytes after them (enough for any name in the lists) and its last byte.
    bool etiqueta_partida_ = false;
    bool etiqueta_cierre_ = false;
    bool etiqueta_barras_ = true;
    bool etiqueta_resto_ = false;
    char etiqueta_ultimo_ = 0;
    std::string etiqueta_;
};

// texto_de_marcado fed a piece at a time and cut past `tope` (the text then ends just past it, at the
// end of a character). A cut text that looks blank goes on being scanned, since text further on
// decides whether it counts as blank; of that, only the first character that is not blank is kept,
// after the cut text. Callers never keep more than `tope` bytes of it, so the text is the same as
// the whole scan's for them, and an input of any size costs `tope` bytes and a piece.
class EscanerAcotado final {
public:
    EscanerAcotado(const ListasMarcado& listas, std::size_t tope);
    EscanerAcotado(const EscanerAcotado&) = delete;
    EscanerAcotado& operator=(const EscanerAcotado&) = delete;
    // False once nothing further can change the text.
    bool anadir(std::string_view trozo);
    std::string terminar() &&;

private:
    void revisar(bool final);
    std::string salida_;
    EscanerMarcado escaner_;  // writes into salida_
    std::size_t tope_;
    std::size_t cortado_ = 0;  // once past the tope: the bytes kept, all blank
    bool hecho_ = false;
};

// EscanerAcotado over a whole input.
std::string texto_de_marcado_acotado(std::string_view marcado, const ListasMarcado& listas, std::size_t tope);

// The lists of each reader.
const ListasMarcado& listas_word();
const ListasMarcado& listas_diapositiva();
const ListasMarcado& listas_cadenas_libro();  // shared and inline strings: only inside "t"
const ListasMarcado& listas_valor_celda();    // cell values: only inside "v"
const ListasMarcado& listas_opendocument();
const ListasMarcado& listas_html();
const ListasMarcado& listas_fb2();

}  // namespace quendra
