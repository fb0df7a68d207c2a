#pragma once
// The two lookups' statements: checked and bracket-quoted names, the page's condition, and the text
// of each statement. No outside text reaches SQL except the condition, and that only once the
// condition check has passed.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quendra::sqlserver {

inline constexpr std::string_view kNombreNoValido = "nombre de tabla o columna no valido";
inline constexpr std::string_view kCondicionNoValida =
    "la condicion de la consulta externa no es valida: solo admite una expresion, sin ';' ni comentarios";
inline constexpr std::size_t kMaxColumnasFila = 20;
inline constexpr std::size_t kMaxFilasLista = 100000;  // the listing's TOP

// "[" + name + "]" or kNombreNoValido.
std::expected<std::string, std::string> validar_identificador(std::string_view nombre);

// A condition stays one expression inside its parentheses: quotes and brackets closed, parentheses
// balanced and never closed below zero, no ";", "--" or "/*" outside quotes and brackets. Fails with
// kCondicionNoValida.
std::expected<void, std::string> validar_condicion(std::string_view condicion);

struct SentenciaFila {
    std::string sql;                    // empty when no column was asked for
    std::vector<std::string> entradas;  // the kept entries of `cols`, as sent, by position
};
std::expected<SentenciaFila, std::string> sentencia_fila(std::string_view tabla, std::string_view clave,
                                                         const std::vector<std::string>& cols,
                                                         std::string_view condicion);

std::expected<std::string, std::string> sentencia_listar(std::string_view tabla, std::string_view clave,
                                                         std::string_view col, std::string_view condicion);

}  // namespace quendra::sqlserver
