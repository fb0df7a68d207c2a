#pragma once
// Window-label patterns in glob syntax, matched against the whole label, letter case included:
// "*" any run of characters (the empty run too), "?" one character, "[...]" one character of the set
// ("[a-z]" ranges, "[!...]" the complement), every other character itself.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

struct PatronVentana {
    struct Elemento {
        enum class Tipo { caracter, cualquiera, uno, conjunto };
        Tipo tipo = Tipo::caracter;
        char32_t caracter = 0;
        bool negado = false;
        std::vector<std::pair<char32_t, char32_t>> rangos;
    };
    std::string texto;
    std::vector<Elemento> elementos;
};

std::expected<PatronVentana, std::string> compilar_patron_ventana(std::string_view texto);

bool coincide(const PatronVentana& patron, std::string_view etiqueta);

}  // namespace quendra
