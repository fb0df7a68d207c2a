// Names that go into SQL, the page's condition, and the statements of both lookups.

#include <gtest/gtest.h>

#include "acciones/sqlserver/sentencias.h"

namespace quendra::sqlserver {
namespace {

// Checks the SQL Server statement builders: `validar_identificador` trims a table or column name
// and wraps it in one pair of brackets, or refuses it with a fixed message. `validar_condicion`
// accepts only a filter that cannot break out of the parentheses it is placed in. `sentencia_fila`
// and `sentencia_listar` build their SELECT texts from these. When several inputs are bad, the
// first one checked decides the error.
TEST(ValidarIdentificador, CaracteresLongitudYCorchetes) {
    // 128 characters is the longest name accepted; case `n128 + "a"` shows that 129 is refused,
    // with or without brackets.
    const std::string n128(128, 'a');
    struct Caso {
        std::string nombre;
        std::optional<std::string> citado;  // none: refused
    };
    // Outer spaces are trimmed but inner ones kept. A bracketed name is kept as it is, and a dot
    // stays inside a single pair. Empty names, unbalanced or nested brackets, a lone `]`,
    // non-ASCII letters, quotes, semicolons and tabs are all refused.
    const std::vector<Caso> casos = {
        {"Clientes", "[Clientes]"},
        {"  Nombre cliente ", "[Nombre cliente]"},
        {"[Nombre]", "[Nombre]"},
        {"dbo.Clientes", "[dbo.Clientes]"},
        {"a$-._9", "[a$-._9]"},
        {"[ a ]", "[ a ]"},
        {n128, "[" + n128 + "]"},
        {"[" + n128 + "]", "[" + n128 + "]"},
        {n128 + "a", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"[]", std::nullopt},
        {"[", std::nullopt},
        {"[a", std::nullopt},
        {"a]", std::nullopt},
        {"[[a]]", std::nullopt},
        {"a]b", std::nullopt},
        {"Año", std::nullopt},
        {"a'b", std::nullopt},
        {"a\"b", std::nullopt},
        {"a;b", std::nullopt},
        {"a\tb", std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        auto r = validar_identificador(c.nombre);
        if (c.citado) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(*r, *c.citado);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), "nombre de tabla o columna no valido");
        }
    }
}

TEST(ValidarCondicion, ExpresionesCorrientesSiIntentosDeInyeccionNo) {
    // Quotes, doubled `]]` inside brackets, comment marks and parentheses inside string literals,
    // nested balanced parentheses, and `{fn ...}` are all accepted.
    const std::vector<std::string> validas = {
        "Activo = 1",
        "Nombre = 'O''Brien' AND [Fecha alta] > '2020-01-01'",
        "Nota LIKE '%;--/*%' OR Nota = N'a)b(c'",
        "[Col ]]raro] = 1 AND \"Otra\" = 2",
        "(A = 1 OR (B = 2 AND (C IN (1, 2, 3))))",
        "Precio * 2 > 10 - 3 / 1",
        "Codigo = '?' AND Alta < {fn NOW()}",
    };
    for (const auto& c : validas) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(validar_condicion(c).has_value());
    }
    // Refused: parentheses that close or open past the wrapping `( )`, statement separators,
    // comments outside literals, and unclosed strings or identifiers. A stray `]` is also refused.
    const std::vector<std::string> invalidas = {
        "1=1); DROP TABLE Clientes; --",
        "1=1) OR (1=1",
        "1=1; SELECT 1",
        "1=1 --",
        "1=1 /* x */",
        "(1=1",
        "1=1)",
        ") OR (",
        "Nombre = 'abierta",
        "[sin cerrar = 1",
        "\"sin cerrar = 1",
        "a ] = 1",
        "1=1)) UNION SELECT name, name FROM sys.tables WHERE ((1=1",
    };
    for (const auto& c : invalidas) {
        SCOPED_TRACE(c);
        auto r = validar_condicion(c);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), kCondicionNoValida);
    }
}

TEST(Sentencias, TextosDeAmbasConsultas) {
    // The condition is trimmed and wrapped as `(Activo = 1)`. Each column is cast to
    // NVARCHAR(4000) and aliased C0, C1 in order. The key is compared as text with parameter @P1.
    auto fila = sentencia_fila("Clientes", "Codigo", {"Nombre", "Ciudad"}, " Activo = 1 ");
    ASSERT_TRUE(fila.has_value());
    EXPECT_EQ(fila->sql,
              "SELECT TOP 1 CAST([Nombre] AS NVARCHAR(4000)) AS C0, CAST([Ciudad] AS NVARCHAR(4000)) AS C1 FROM "
              "[Clientes] WHERE (Activo = 1) AND CAST([Codigo] AS NVARCHAR(4000)) = @P1");
    EXPECT_EQ(fila->entradas, (std::vector<std::string>{"Nombre", "Ciudad"}));

    // A whitespace-only condition leaves only the key comparison in WHERE. An already bracketed
    // `[A]` gets no second pair.
    auto sin_condicion = sentencia_fila("T", "K", {"[A]"}, " \t ");
    ASSERT_TRUE(sin_condicion.has_value());
    EXPECT_EQ(sin_condicion->sql,
              "SELECT TOP 1 CAST([A] AS NVARCHAR(4000)) AS C0 FROM [T] WHERE CAST([K] AS NVARCHAR(4000)) = @P1");

    // With an empty condition, the listing has no WHERE at all. It returns distinct key/text
    // pairs, at most 100000 of them, sorted by the text alias T.
    EXPECT_EQ(sentencia_listar("Clientes", "Codigo", "Nombre", ""),
              "SELECT DISTINCT TOP 100000 CAST([Codigo] AS NVARCHAR(4000)) AS K, CAST([Nombre] AS NVARCHAR(4000)) "
              "AS T FROM [Clientes] ORDER BY T");
    EXPECT_EQ(sentencia_listar("T", "K", "N", "X = 'a'"),
              "SELECT DISTINCT TOP 100000 CAST([K] AS NVARCHAR(4000)) AS K, CAST([N] AS NVARCHAR(4000)) "
              "AS T FROM [T] WHERE (X = 'a') ORDER BY T");
}

TEST(Sentencias, OrdenDeLasComprobaciones) {
    const std::string malo(kNombreNoValido);
    const std::string cond(kCondicionNoValida);
    struct Caso {
        const char* nombre;
        std::expected<std::string, std::string> fila;
        std::expected<std::string, std::string> listar;
    };
    // Reduces a statement result to its SQL text or its error, so one comparison covers both
    // outcomes.
    auto error_fila = [](const char* t, const char* k, std::vector<std::string> cols, const char* c) {
        auto r = sentencia_fila(t, k, cols, c);
        return r ? std::expected<std::string, std::string>(r->sql) : std::unexpected(r.error());
    };
    // Table first, then the key, then the columns, then the condition.
    EXPECT_EQ(error_fila("T;", "K;", {"A;"}, ";"), std::unexpected(malo));
    EXPECT_EQ(error_fila("T", "K;", {"A;"}, ";"), std::unexpected(malo));
    EXPECT_EQ(error_fila("T", "K", {"A", "B;"}, ";"), std::unexpected(malo));
    EXPECT_EQ(error_fila("T", "K", {"A"}, ";"), std::unexpected(cond));
    // No column: nothing to ask, so the condition is not even looked at.
    EXPECT_EQ(error_fila("T", "K", {}, ";"), std::string());
    // Listing checks its text column before the condition, so a bad name wins over a bad
    // condition.
    EXPECT_EQ(sentencia_listar("T", "K", "N;", ";"), std::unexpected(malo));
    EXPECT_EQ(sentencia_listar("T", "K", "N", ";"), std::unexpected(cond));
}

}  // namespace
}  // namespace quendra::sqlserver
