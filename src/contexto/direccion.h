#pragma once
// An address split into its components, parsed as the URL Standard parses it: scheme and host in
// lower case, default ports dropped, dot segments resolved, hosts outside ASCII turned into their
// ASCII form (IDNA). The web engine hands admission addresses already in this form; a refused
// address is simply never admitted.

#include <expected>
#include <string>
#include <string_view>

namespace quendra {

struct Direccion {
    std::string esquema;    // lower case, without ":"
    std::string usuario;
    std::string clave;
    std::string host;       // lower case and ASCII; empty for addresses without authority
    std::string puerto;     // decimal, empty when absent or the scheme's default
    std::string ruta;       // "/" at least for http(s), ws(s), ftp and file
    std::string consulta;   // without "?"
    std::string fragmento;  // without "#"
    bool con_autoridad = false;
};

std::expected<Direccion, std::string> analizar_direccion(std::string_view texto);

// Default port of a special scheme ("80" for http...), empty for the others.
std::string_view puerto_predeterminado(std::string_view esquema);

bool es_esquema_especial(std::string_view esquema);

// Every "%" followed by two hex digits becomes that byte; the rest is kept as written.
std::string decodificar_porcentajes(std::string_view s);

}  // namespace quendra
