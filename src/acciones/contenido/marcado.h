#pragma once
// Bytes of a text file to text, and markup (XML or HTML) to plain text with one small forgiving
// scanner instead of a parser, shared by every reader of the text extraction.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

// The encoding is guessed only from a byte-order mark (UTF-16 either way, or UTF-8) and from
// whether the bytes are valid UTF-8; anything else is read as Windows-1252. Never fails.
std::string decodificar_texto(std::string bytes);

// UTF-16 text in either byte order, no byte-order mark: an odd last byte is ignored and each
// unpaired surrogate becomes U+FFFD.
std::string desde_utf16(std::string_view bytes, bool little_endian);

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

// texto_de_marcado cut past `tope`, except that a cut text that looks blank is scanned whole: text
// further on decides whether it counts as blank.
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
