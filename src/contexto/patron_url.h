#pragma once
// Address patterns in the syntax of the URL Pattern standard (WHATWG), as the permission table
// writes its remote origins: "http://localhost:3000/*", "https://*.<domain>/*".
//
// Supported: literal text, "*" (any run of characters, the empty run too), ":name" (one or more
// characters without the component's separator: "." in the host, "/" in the path) and "\" escapes.
// Regular-expression groups "(...)", "{...}" groups and the modifiers "?", "+", "*" after a group are
// refused at compile time rather than matched approximately; the table's patterns do not use them.
//
// Compiling fills in what the text leaves out: a query or fragment that is absent or empty becomes
// "*", a path that is absent, empty or "/" becomes "*", and user, password and port when not written
// are "*".

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "contexto/direccion.h"

namespace quendra {

struct ParteComponente {
    enum class Tipo { literal, comodin, segmento };
    Tipo tipo = Tipo::literal;
    std::string texto;  // the literal text; empty for the wildcards
};

struct PatronComponente {
    std::string texto;  // the component's pattern as compiled, for messages and tests
    std::vector<ParteComponente> partes;
    char separador = '\0';  // what a ":name" segment may not contain ('\0': nothing)
};

struct PatronUrl {
    std::string texto;
    PatronComponente esquema, usuario, clave, host, puerto, ruta, consulta, fragmento;
};

std::expected<PatronUrl, std::string> compilar_patron_url(std::string_view texto);

bool coincide(const PatronUrl& patron, const Direccion& direccion);

}  // namespace quendra
