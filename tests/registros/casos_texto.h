#pragma once
// Tables of stored texts and what reading them must give: the record, or the reader's exact error
// text (with its position).

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "registros/registro.h"

namespace quendra::pruebas {

template <class R>
struct CasoTexto {
    std::string texto;
    std::variant<R, std::string> esperado;  // the record, or the error text
};

template <class R>
void comprobar_casos(const std::vector<CasoTexto<R>>& casos) {
    for (const auto& caso : casos) {
        SCOPED_TRACE("texto: " + caso.texto);
        const auto leido = leer_registro_de_texto<R>(caso.texto);
        if (const auto* error = std::get_if<std::string>(&caso.esperado)) {
            ASSERT_FALSE(leido.has_value()) << "se esperaba el error " << *error;
            EXPECT_EQ(texto_error_json(leido.error()), *error);
        } else {
            ASSERT_TRUE(leido.has_value()) << texto_error_json(leido.error());
            EXPECT_TRUE(*leido == std::get<R>(caso.esperado));
        }
    }
}

// Nested arrays: `n` levels around a zero, e.g. anidado(2) == "[[0]]".
inline std::string anidado(int n) { return std::string(n, '[') + "0" + std::string(n, ']'); }

}  // namespace quendra::pruebas
